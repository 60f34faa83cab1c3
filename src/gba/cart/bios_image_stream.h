#pragma once
// The file loader's body on an already opened stream, so that a stream
// which ends early can be exercised without a real failing device.
#include <istream>
#include <string>
#include <string_view>

#include "gba/cart/bios_image.h"

namespace gba::detail {

bool load_bios_from_stream(BiosImage& bios, std::istream& in, std::string_view path, std::string_view expected_sha1,
                           std::string* error);

}  // namespace gba::detail
