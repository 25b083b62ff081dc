#include "tests/support/TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "doorlock/DoorlockMessageUnit.h"

namespace testing_support {

TestClient::TestClient(int port, const char* from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // inet_pton returns 1 only for a valid address. The bind must come before connect to fix the
    // connection's source address.
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      Close();
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return;
  }
  // With this timeout recv returns -1 instead of blocking, which ReadAll treats as the end and
  // ServerClosed answers as false.
  timeval timeout{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

TestClient::~TestClient() {
  Close();
}

void TestClient::Close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

bool TestClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. The loop resends whatever a partial send left.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TestClient::ShutdownWrite() {
  ::shutdown(fd_, SHUT_WR);
}

std::string TestClient::ReadAll() {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero is the server's close and a negative value an error or timeout; either way whatever
    // arrived so far is returned.
    if (n <= 0)
      break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool TestClient::ServerClosed() {
  char byte;
  const ssize_t n = ::recv(fd_, &byte, 1, 0);
  // A reset also counts as closed. A received byte, which is consumed, or a timeout gives false.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool TestClient::ClosedWithin(std::chrono::milliseconds wait) const {
  // POLLRDHUP reports the peer's close, but any readable data also makes poll return above zero; a
  // zero wait checks once without waiting.
  pollfd client{fd_, POLLIN | POLLRDHUP, 0};
  return ::poll(&client, 1, static_cast<int>(wait.count())) > 0;
}

std::string Exchange(int port, std::string_view bytes) {
  TestClient client(port);
  if (!client.Connected() || !client.Send(bytes))
    return {};
  // A request cut short ends the sending side, as a client that gives up does. A whole
  // one does not, as clients do not: a half-close sends a FIN of its own, which a
  // server under a burst of connections may meet before the request itself, and then
  // resets a connection it only knows by its SYN cookie.
  if (bytes.empty() || bytes.back() != '\0')
    client.ShutdownWrite();
  return client.ReadAll();
}

std::string IssueCardRequest(const std::string& building, const std::string& floor,
                             const std::string& room, const std::string& guest,
                             const std::string& checkInDate, const std::string& checkInTime,
                             const std::string& checkOutDate, const std::string& checkOutTime,
                             const std::string& isCopy, const std::string& registerId) {
  namespace F = IssueCardField;
  std::array<std::string, F::Count> fields;
  // The request id is always "99".
  fields[F::RequestID] = "99";
  fields[F::RegisterId] = registerId;
  fields[F::RoomBuildingCode] = building;
  fields[F::RoomFloorCode] = floor;
  fields[F::RoomNo] = room;
  fields[F::GuestName] = guest;
  fields[F::CheckInDate] = checkInDate;
  fields[F::CheckInTime] = checkInTime;
  fields[F::CheckOutDate] = checkOutDate;
  fields[F::CheckOutTime] = checkOutTime;
  fields[F::IsCopy] = isCopy;
  // The values go in as they are: tests write entities and markup of their own.
  std::string document = "<DoorRequest type=\"IssueCard\">";
  // Element names come from kIssueCardFieldNames by the same index as fields: a name N with the
  // value 101 gives <N>101</N>.
  for (std::size_t i = 0; i < F::Count; ++i) {
    const std::string name(kIssueCardFieldNames[i]);
    document += "<" + name + ">" + fields[i] + "</" + name + ">";
  }
  return document + "</DoorRequest>";
}

std::string FramedResponse(const std::string& code, const std::string& messageUtf8,
                           long long cardNo) {
  // The response's RequestID element is left empty.
  std::string bytes = "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
                      "</ResultCode><ResultMessage>" + messageUtf8 + "</ResultMessage><CardNo>" +
                      std::to_string(cardNo) + "</CardNo></DoorResponse>";
  // The single zero byte that ends the frame is appended after the text.
  bytes.push_back('\0');
  return bytes;
}

}  // namespace testing_support
