/*
 * Builds DoorRequest XML documents and frames them as bytes. IssueCardDocument fills one string
 * per IssueCardField index from IssueFields, splitting each time into a date and a time. It writes
 * each field as an escaped element named by kIssueCardFieldNames, in index order. EmptyDocument
 * gives a request with only its type, and Frame turns a finished document into the bytes to send.
 */
#include "tools/client/ClientRequest.h"

#include <array>

#include "doorlock/DoorlockMessageUnit.h"

namespace client {
namespace {

void AppendElement(std::string& out, std::string_view name, std::string_view value) {
  out.append("<").append(name).append(">");
  out += XmlEscape(value);
  out.append("</").append(name).append(">");
}

}  // namespace

// Replaces each of the five XML special characters with its entity, so the result can stand in
// element text or a quoted attribute; for example, a<b becomes a&lt;b.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string IssueCardDocument(const IssueFields& issue) {
  namespace F = IssueCardField;
  // Any index not set below stays empty and is still written as an empty element.
  std::array<std::string, F::Count> fields;
  fields[F::RegisterId] = issue.RegisterId;
  fields[F::RoomBuildingCode] = issue.Building;
  fields[F::RoomFloorCode] = issue.Floor;
  fields[F::RoomNo] = issue.Room;
  fields[F::GuestName] = issue.Guest;
  fields[F::CheckInDate] = plat::FormatDateTime("yyyy-mm-dd", issue.CheckIn);
  fields[F::CheckInTime] = plat::FormatDateTime("hh:nn:ss", issue.CheckIn);
  fields[F::CheckOutDate] = plat::FormatDateTime("yyyy-mm-dd", issue.CheckOut);
  fields[F::CheckOutTime] = plat::FormatDateTime("hh:nn:ss", issue.CheckOut);
  fields[F::IsCopy].assign(1, issue.IsCopy ? '1' : '0');
  std::string out = "<DoorRequest type=\"IssueCard\">";
  for (std::size_t i = 0; i < F::Count; ++i)
    AppendElement(out, kIssueCardFieldNames[i], fields[i]);
  out += "</DoorRequest>";
  return out;
}

std::string EmptyDocument(std::string_view type) {
  return "<DoorRequest type=\"" + XmlEscape(type) + "\"></DoorRequest>";
}

std::string Frame(std::string_view document) {
  std::string bytes(document);
  // One NUL byte follows the document, and the returned size counts it.
  bytes.push_back('\0');
  return bytes;
}

}  // namespace client
