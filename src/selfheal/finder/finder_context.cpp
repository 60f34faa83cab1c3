// The finder context: construction, seeds, mid-function entries, rejections
// and exclusions.
#include "selfheal/finder/function_finder.h"

namespace selfheal {

// Orders by entry, then mask, then the four values from index 0 up, so the first difference
// decides. Equal contexts give false both ways, which an ordered container needs to treat them as
// one key.
bool CallbackContext::operator<(const CallbackContext& o) const {
    if (entry != o.entry) return entry < o.entry;
    if (mask != o.mask) return mask < o.mask;
    for (int i = 0; i < 4; ++i)
        if (values[i] != o.values[i]) return values[i] < o.values[i];
    return false;
}

// A null image gets size 0 whatever size was passed, so a bound taken from image_size admits no
// byte of it.
FunctionFinder::FunctionFinder(const std::uint8_t* image_bytes, std::uint64_t size, std::uint32_t base)
    : image(image_bytes), image_size(image_bytes ? size : 0), image_base(base) {}

FunctionFinder::~FunctionFinder() = default;

void FunctionFinder::add_seed(const FinderEntry& entry) {
    // Only mid-function seeds leave a key here; is_mid_entry answers from this set, not from the
    // entries list.
    if (entry.mid_entry) mid_entry_keys.insert(finder_key(entry.pc, entry.thumb));
    entries.push_back(entry);
}

bool FunctionFinder::is_mid_entry(std::uint32_t pc, std::uint8_t thumb) const {
    if (mid_entry_keys.empty()) return false;
    return mid_entry_keys.count(finder_key(pc, thumb)) != 0;
}

void FunctionFinder::record_rejection(std::uint32_t /*address*/, std::uint32_t /*entry*/, const std::string& /*name*/,
                                      const char* /*reason*/) {
    // Outside tentative mode a rejection leaves no trace. In it the flag is only raised, never
    // cleared here, so one rejection marks the whole attempt.
    if (tentative_mode) tentative_rejected = 1;
}

void FunctionFinder::exclude_function(std::uint32_t address) { excluded_entries.insert(address); }

}  // namespace selfheal
