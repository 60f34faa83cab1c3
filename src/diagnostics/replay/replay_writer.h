#pragma once
// The lock-free queue from the replay recorder to its disk thread: one
// producer (the frame loop), one consumer (replay_writer_thread), a 32 MiB
// byte ring of 136-byte headers each followed by its payload. A push never
// blocks: it is refused when the ring lacks room (fell behind) or once the
// writer has latched an error.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvantel::debug {

inline constexpr std::uint64_t kReplayRingSize = std::uint64_t{1} << 25;
inline constexpr std::uint64_t kReplayRingMask = kReplayRingSize - 1;
inline constexpr std::uint64_t kReplayHeaderSize = 136;
inline constexpr std::uint32_t kReplayMaxRegions = 12;

enum class ReplayQueueKind : std::uint32_t {
    open_segment = 1,
    checkpoint = 2,
    line = 3,
    fingerprint = 4,
    delete_file = 5,
    close_segment = 6,
};

struct ReplayQueueHeader {
    std::uint32_t kind = 0;
    std::uint32_t region_count = 0;
    std::uint64_t payload_length = 0;
    std::uint64_t frame = 0;
    std::uint32_t letter = 0;
    std::uint64_t sizes[kReplayMaxRegions] = {};
    std::uint32_t unchanged_mask = 0;
};

// The 136-byte little-endian image of a header, and back.
void encode_queue_header(const ReplayQueueHeader& h, std::uint8_t out[kReplayHeaderSize]);
ReplayQueueHeader decode_queue_header(const std::uint8_t in[kReplayHeaderSize]);

enum ReplayWriterState : int { ok = 0, fell_behind = 1, invalid = 2, write_failed = 3 };

struct ReplayFingerprintSpan {
    const void* data = nullptr;
    std::uint64_t size = 0;
    bool unchanged = false;
};

// Shared with the disk thread; its address never changes.
struct ReplayWriterQueue {
    std::vector<std::uint8_t> ring;
    std::atomic<std::uint64_t> read_position{0};
    std::atomic<std::uint64_t> write_position{0};
    std::atomic<int> status{0};
    bool fell_behind = false;  // producer only
    std::atomic<bool> stop{false};
    std::uint64_t producer_cursor = 0;  // producer only
    std::thread thread;
    bool finished = false;
};

// The disk thread (replay_writer_thread.cpp).
void replay_writer_thread(ReplayWriterQueue* queue);
// Larger companion files are left out of a recording: the settings readers'
// own cap.
inline constexpr std::uint64_t kReplayCopyDefaultLimit = 16u << 20;

struct ReplayFileCopy {
    std::string source;
    std::string destination;
    std::uint64_t max_size = kReplayCopyDefaultLimit;
};
using ReplayFileCopies = std::vector<ReplayFileCopy>;

// Copies source to destination (readable by the owner only). Only a regular
// file of at most `max_size` bytes is copied, read whole through the sized
// reader (a pipe never blocks it, a device is never read); any other source,
// a missing one included, is no error and creates nothing. False only when
// the destination could not be written.
bool copy_file_contents(const std::string& source, const std::string& destination,
                        std::uint64_t max_size = kReplayCopyDefaultLimit);

using ReplayPathPairs = std::vector<std::pair<std::string, std::string>>;

class ReplayWriter {
public:
    // Null when the disk thread cannot start.
    static std::unique_ptr<ReplayWriter> create();
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    bool open_segment(const std::string& path, const std::string& header_text, const ReplayFileCopies& copies,
                      const ReplayPathPairs& texts);
    bool write_checkpoint(const void* data, std::uint64_t length, char letter);
    bool write_line(const std::string& text);
    bool write_fingerprint(std::uint64_t frame, const ReplayFingerprintSpan* spans, std::uint32_t count);
    bool delete_file(const std::string& path);
    bool close_segment();

    ReplayWriterState state() const;
    const char* error_text() const;
    std::uint64_t free_bytes() const;
    // Stops and joins the disk thread once; the error text or null.
    const char* finish();

    ReplayWriterQueue& queue() { return *queue_; }

private:
    ReplayWriter() = default;
    struct Piece {
        const void* data;
        std::uint64_t size;
    };
    bool push(const ReplayQueueHeader& header, const Piece* pieces, std::size_t count);
    void latch_invalid();
    std::unique_ptr<ReplayWriterQueue> queue_;
};

}  // namespace corvantel::debug
