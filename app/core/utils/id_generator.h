#pragma once

// Client-side ids for new records.
//
// generateId() is 7 random characters followed by the decimal milliseconds since the
// epoch (13 digits today), with no separator. It is not collision-free: two ids made in
// the same millisecond differ only in their random part. The random characters come
// from one process-wide, well-seeded, non-cryptographic generator; never use them as a
// secret.

#include <string>

namespace veltrana {

// The alphabet of the random part: letters upper- and lower-case interleaved, then the
// digits 1 to 9 and 0.
inline constexpr const char *kIdAlphabet = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz1234567890";

// 7 characters drawn uniformly from kIdAlphabet. Thread-safe.
std::string generateRandomString();

// generateRandomString() followed by the milliseconds since the epoch of the App's clock
// (veltrana::async::clock()).
std::string generateId();

} // namespace veltrana
