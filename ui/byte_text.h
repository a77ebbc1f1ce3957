// The core's texts hold one byte a character; on widgets each byte is one
// Latin-1 character, and back.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace korvel {

inline QString FromBytes(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToBytes(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace korvel
