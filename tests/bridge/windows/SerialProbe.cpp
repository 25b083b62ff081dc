// serial-probe.exe COMn: uses a serial port as an encoder's DLL does. It opens \\.\COMn,
// sets 9600 baud, 8 data bits, no parity, one stop bit, no flow control and a read
// time-out, writes the six bytes a serial line must carry unchanged (00 11 13 0D 0A FF:
// a zero, XON, XOFF, CR, LF and a byte with its high bit set), and prints in hexadecimal
// the bytes that came back within the time-out:
//   received FF0A0D131100
// Errors go to the error output with the Windows error code; the exit status is then 1.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "serial-probe: %s failed (Windows error %lu)\n", what,
               static_cast<unsigned long>(GetLastError()));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serial-probe.exe COMn\n");
    return 2;
  }
  const std::string path = std::string("\\\\.\\") + argv[1];
  const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE)
    return Fail("CreateFile");

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb))
    return Fail("GetCommState");
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(port, &dcb))
    return Fail("SetCommState");
  COMMTIMEOUTS timeouts{};
  timeouts.ReadTotalTimeoutConstant = 20000;
  timeouts.WriteTotalTimeoutConstant = 20000;
  if (!SetCommTimeouts(port, &timeouts))
    return Fail("SetCommTimeouts");

  const char sent[] = {0x00, 0x11, 0x13, 0x0D, 0x0A, static_cast<char>(0xFF)};
  DWORD written = 0;
  if (!WriteFile(port, sent, sizeof sent, &written, nullptr) || written != sizeof sent)
    return Fail("WriteFile");

  std::string received;
  while (received.size() < sizeof sent) {
    char chunk[16];
    DWORD got = 0;
    if (!ReadFile(port, chunk, static_cast<DWORD>(sizeof sent - received.size()), &got, nullptr))
      return Fail("ReadFile");
    if (got == 0)
      break;  // the time-out
    received.append(chunk, got);
  }
  CloseHandle(port);
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n"
  std::printf("received ");
  for (const char c : received)
    std::printf("%02X", static_cast<unsigned char>(c));
  std::printf("\n");
  return 0;
}
