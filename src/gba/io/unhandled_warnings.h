#pragma once
// The limiter behind the unhandled-I/O warnings: each distinct access key is
// reported once, at most 64 keys in all, then one suppression notice.
#include <cstddef>
#include <cstdint>
#include <set>

namespace gba {

class UnhandledWarningLimiter {
public:
    static constexpr std::size_t kMaxKeys = 64;
    enum class Verdict { print, print_suppression_notice, silent };

    static std::uint64_t key(std::uint32_t offset, std::uint8_t size, bool is_write) {
        return (std::uint64_t{offset} << 16) | (std::uint64_t{size} << 8) | (is_write ? 1u : 0u);
    }

    Verdict note(std::uint64_t k) {
        if (keys_.count(k)) return Verdict::silent;
        if (keys_.size() >= kMaxKeys) {
            if (notice_given_) return Verdict::silent;
            notice_given_ = true;
            return Verdict::print_suppression_notice;
        }
        keys_.insert(k);
        return Verdict::print;
    }

private:
    std::set<std::uint64_t> keys_;
    bool notice_given_ = false;
};

}  // namespace gba
