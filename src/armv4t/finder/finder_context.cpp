// The finder context: construction, seeds, mid-function entries, rejections
// and exclusions.
#include "armv4t/finder/function_finder.h"

namespace selfheal {

// Compares all four values, even those whose mask bit is clear, so equal contexts need the same
// filler in their unknown slots.
bool CallbackContext::operator==(const CallbackContext& o) const {
    return entry == o.entry && mask == o.mask && values[0] == o.values[0] && values[1] == o.values[1] &&
           values[2] == o.values[2] && values[3] == o.values[3];
}

std::size_t CallbackContextHash::operator()(const CallbackContext& c) const {
    // Multiplying after each XOR makes the position of a value count, so swapping two values
    // normally changes the hash.
    std::uint64_t h = (static_cast<std::uint64_t>(c.entry) << 8) ^ c.mask;
    for (std::uint32_t v : c.values) h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// A null image gets size 0, so bounds checks against image_size fail before a byte is read.
FunctionFinder::FunctionFinder(const std::uint8_t* image_bytes, std::uint64_t size, std::uint32_t base)
    : image(image_bytes), image_size(image_bytes ? size : 0), image_base(base) {}

FunctionFinder::~FunctionFinder() = default;

void FunctionFinder::add_seed(const FinderEntry& entry) {
    if (entry.mid_entry) mid_entry_keys.insert(finder_key(entry.pc, entry.thumb));
    entries.push_back(entry);
}

bool FunctionFinder::is_mid_entry(std::uint32_t pc, std::uint8_t thumb) const {
    if (mid_entry_keys.empty()) return false;
    return mid_entry_keys.count(finder_key(pc, thumb)) != 0;
}

// Outside tentative mode this does nothing. In it, discover_function sees the flag after the walk
// and drops the function.
void FunctionFinder::record_rejection(std::uint32_t /*address*/, std::uint32_t /*entry*/, const std::string& /*name*/,
                                      const char* /*reason*/) {
    if (tentative_mode) tentative_rejected = 1;
}

void FunctionFinder::exclude_function(std::uint32_t address) { excluded_entries.insert(address); }

}  // namespace selfheal
