// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace korvel {

// Writes all of `bytes` to `fd`, however many write() calls it takes; a
// signal arriving meanwhile (EINTR) does not end it. False on the first
// error, with errno telling it (EIO when write() took nothing).
bool WriteAll(int fd, std::string_view bytes);

}  // namespace korvel
