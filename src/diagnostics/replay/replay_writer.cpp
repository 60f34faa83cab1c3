/*
 * Turns each recorder request into a record, a fixed-size header plus payload bytes, and places it
 * in a ring that a separate thread empties to disk. The request methods build a header and a list
 * of payload pieces; push copies both in and then moves write_position, which is what hands the
 * record over. Errors come back through status, where the first one latched by either thread stays
 * and makes later pushes fail. Create starts the thread, requests come from one producer thread,
 * and finish, or the destructor in its place, stops and joins it.
 */
#include "diagnostics/replay/replay_writer.h"

#include <cstring>
#include <system_error>

namespace corvantel::debug {
namespace {

// Shifting makes the image the same on hosts of either byte order: 0x01020304 is stored as 04 03
// 02 01.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The 32-bit length prefix lets BlockReader::string find the end without a terminator, so the text
// may hold any byte.
void append_string(std::vector<std::uint8_t>& out, const std::string& s) {
    append_u32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Copies `size` bytes to the ring at `at`, split at the ring's end.
void ring_copy(std::vector<std::uint8_t>& ring, std::uint64_t at, const void* data, std::uint64_t size) {
    if (size == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // `at` must be below the ring size. With at = 33554400 and 136 bytes to copy, 32 fit before
    // the end and the other 104 go to the start of the ring.
    const std::uint64_t first = std::min(size, kReplayRingSize - at);
    std::memcpy(ring.data() + at, p, first);
    if (first < size) std::memcpy(ring.data(), p + first, size - first);
}

}  // namespace

void encode_queue_header(const ReplayQueueHeader& h, std::uint8_t out[kReplayHeaderSize]) {
    // Bytes 28 to 31 and 132 to 135 belong to no field; clearing the block first keeps stack
    // contents out of them.
    std::memset(out, 0, kReplayHeaderSize);
    put_u32(out + 0, h.kind);
    put_u32(out + 4, h.region_count);
    put_u64(out + 8, h.payload_length);
    put_u64(out + 16, h.frame);
    put_u32(out + 24, h.letter);
    for (std::uint32_t i = 0; i < kReplayMaxRegions; ++i) put_u64(out + 32 + 8 * i, h.sizes[i]);
    put_u32(out + 128, h.unchanged_mask);
}

ReplayQueueHeader decode_queue_header(const std::uint8_t in[kReplayHeaderSize]) {
    ReplayQueueHeader h;
    h.kind = get_u32(in + 0);
    h.region_count = get_u32(in + 4);
    h.payload_length = get_u64(in + 8);
    h.frame = get_u64(in + 16);
    h.letter = get_u32(in + 24);
    for (std::uint32_t i = 0; i < kReplayMaxRegions; ++i) h.sizes[i] = get_u64(in + 32 + 8 * i);
    h.unchanged_mask = get_u32(in + 128);
    return h;
}

std::unique_ptr<ReplayWriter> ReplayWriter::create() {
    std::unique_ptr<ReplayWriter> w(new ReplayWriter());
    w->queue_ = std::make_unique<ReplayWriterQueue>();
    // The ring must have its full size before the thread starts, because both sides index it
    // without growing it.
    w->queue_->ring.assign(kReplayRingSize, 0);
    try {
        w->queue_->thread = std::thread(replay_writer_thread, w->queue_.get());
    } catch (const std::system_error&) {
        // No thread exists to join, so this keeps the destructor from calling finish.
        w->queue_->finished = true;
        return nullptr;
    }
    return w;
}

ReplayWriter::~ReplayWriter() {
    if (queue_ && !queue_->finished) finish();
}

void ReplayWriter::latch_invalid() {
    int expected = 0;
    // The swap succeeds only from 0, so a write failure already latched by the disk thread is
    // kept.
    queue_->status.compare_exchange_strong(expected, ReplayWriterState::invalid);
}

// Either the whole record is queued or nothing is published. The piece sizes must add up to
// header.payload_length: the producer advances by the pieces, the disk thread by the length, and a
// mismatch would make it read the next header from the wrong place.
bool ReplayWriter::push(const ReplayQueueHeader& header, const Piece* pieces, std::size_t count) {
    ReplayWriterQueue& q = *queue_;
    if (q.stop.load()) return false;
    if (q.status.load() != 0) return false;
    const std::uint64_t length = header.payload_length;
    // One ring byte stays unused, so the largest payload is 33554431 - 136 = 33554295 bytes. A
    // longer one could not fit even in an empty ring, hence an error and not a retry.
    if (length > kReplayRingMask - kReplayHeaderSize) {
        latch_invalid();
        return false;
    }
    const std::uint64_t record = kReplayHeaderSize + length;
    // Acquire pairs with the disk thread's release store, so space counted as free here is no
    // longer being read there.
    const std::uint64_t read = q.read_position.load(std::memory_order_acquire);
    // The extra 1 keeps a full ring distinct from an empty one, where the positions are equal.
    // With the cursor at 33554400 and read at 200, the masked difference is 231 bytes, enough for
    // a header and 95 bytes of payload.
    if (((read - q.producer_cursor - 1) & kReplayRingMask) < record) {
        q.fell_behind = true;
        return false;
    }
    // Pieces are checked before the first copy, so a refused record leaves the ring untouched.
    for (std::size_t i = 0; i < count; ++i) {
        if (pieces[i].size != 0 && pieces[i].data == nullptr) {
            latch_invalid();
            return false;
        }
    }
    std::uint8_t bytes[kReplayHeaderSize];
    encode_queue_header(header, bytes);
    ring_copy(q.ring, q.producer_cursor, bytes, kReplayHeaderSize);
    std::uint64_t at = (q.producer_cursor + kReplayHeaderSize) & kReplayRingMask;
    for (std::size_t i = 0; i < count; ++i) {
        ring_copy(q.ring, at, pieces[i].data, pieces[i].size);
        at = (at + pieces[i].size) & kReplayRingMask;
    }
    q.producer_cursor = at;
    // Falling behind is not latched: the next push that fits clears it.
    q.fell_behind = false;
    // Release makes the copied bytes visible to the disk thread before the new position; storing
    // it earlier would expose a half-written record.
    q.write_position.store(at, std::memory_order_release);
    return true;
}

bool ReplayWriter::open_segment(const std::string& path, const std::string& header_text, const ReplayFileCopies& copies,
                                const ReplayPathPairs& texts) {
    // The order of fields here is the order in which the disk thread's open_segment reads them
    // back; change both together.
    std::vector<std::uint8_t> block;
    append_string(block, path);
    append_string(block, header_text);
    append_u32(block, static_cast<std::uint32_t>(copies.size()));
    append_u32(block, static_cast<std::uint32_t>(texts.size()));
    for (const ReplayFileCopy& copy : copies) {
        append_string(block, copy.source);
        append_string(block, copy.destination);
        append_u64(block, copy.max_size);
    }
    for (const auto& [contents, destination] : texts) {
        append_string(block, contents);
        append_string(block, destination);
    }
    ReplayQueueHeader h;
    h.kind = static_cast<std::uint32_t>(ReplayQueueKind::open_segment);
    h.payload_length = block.size();
    const Piece piece{block.data(), block.size()};
    return push(h, &piece, 1);
}

bool ReplayWriter::write_checkpoint(const void* data, std::uint64_t length, char letter) {
    ReplayQueueHeader h;
    h.kind = static_cast<std::uint32_t>(ReplayQueueKind::checkpoint);
    h.payload_length = length;
    // Going through unsigned char avoids sign extension: a char of -1 is stored as 255, not as
    // 0xFFFFFFFF.
    h.letter = static_cast<unsigned char>(letter);
    const Piece piece{data, length};
    return push(h, &piece, 1);
}

// The disk thread writes the bytes as they are and adds no newline, so the text must bring its
// own.
bool ReplayWriter::write_line(const std::string& text) {
    ReplayQueueHeader h;
    h.kind = static_cast<std::uint32_t>(ReplayQueueKind::line);
    h.payload_length = text.size();
    const Piece piece{text.data(), text.size()};
    return push(h, &piece, 1);
}

bool ReplayWriter::write_fingerprint(std::uint64_t frame, const ReplayFingerprintSpan* spans, std::uint32_t count) {
    ReplayWriterQueue& q = *queue_;
    // Tested ahead of the count, so a call after a stop or an error returns without latching
    // anything new.
    if (q.stop.load() || q.status.load() != 0) return false;
    if (count > kReplayMaxRegions) {
        latch_invalid();
        return false;
    }
    ReplayQueueHeader h;
    h.kind = static_cast<std::uint32_t>(ReplayQueueKind::fingerprint);
    h.region_count = count;
    h.frame = frame;
    Piece pieces[kReplayMaxRegions];
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // An unchanged region takes no ring space. With three regions and the middle one
        // unchanged, the mask is 2, sizes[1] stays 0 and the payload is the first region followed
        // directly by the third.
        if (spans[i].unchanged) {
            h.unchanged_mask |= 1u << i;
            pieces[i] = {nullptr, 0};
            continue;
        }
        h.sizes[i] = spans[i].size;
        pieces[i] = {spans[i].data, spans[i].size};
        total += spans[i].size;
    }
    h.payload_length = total;
    return push(h, pieces, count);
}

// Deletion goes through the queue so that it happens after the records pushed before it.
bool ReplayWriter::delete_file(const std::string& path) {
    ReplayQueueHeader h;
    h.kind = static_cast<std::uint32_t>(ReplayQueueKind::delete_file);
    h.payload_length = path.size();
    const Piece piece{path.data(), path.size()};
    return push(h, &piece, 1);
}

bool ReplayWriter::close_segment() {
    ReplayQueueHeader h;
    h.kind = static_cast<std::uint32_t>(ReplayQueueKind::close_segment);
    return push(h, nullptr, 0);
}

// A latched error outranks falling behind, which describes just the latest attempt to find room.
ReplayWriterState ReplayWriter::state() const {
    const int status = queue_->status.load();
    if (status == ReplayWriterState::invalid) return ReplayWriterState::invalid;
    if (status == ReplayWriterState::write_failed) return ReplayWriterState::write_failed;
    return queue_->fell_behind ? ReplayWriterState::fell_behind : ReplayWriterState::ok;
}

const char* ReplayWriter::error_text() const {
    switch (state()) {
        case ReplayWriterState::invalid: return "invalid or oversized replay write";
        case ReplayWriterState::write_failed: return "replay file write failed";
        case ReplayWriterState::fell_behind: return "replay disk writer fell behind; bounded queue full";
        default: return nullptr;
    }
}

// Each record also needs 136 of these bytes for its header.
std::uint64_t ReplayWriter::free_bytes() const {
    return (queue_->read_position.load(std::memory_order_acquire) - queue_->producer_cursor - 1) & kReplayRingMask;
}

// Records already queued are still written unless an error ends the thread first. A second call
// skips the join and reports the same status; falling behind is not reported here.
const char* ReplayWriter::finish() {
    ReplayWriterQueue& q = *queue_;
    if (!q.finished) {
        q.stop.store(true);
        if (q.thread.joinable()) q.thread.join();
        q.finished = true;
    }
    // Read after the join, so failures while emptying the ring or closing the files are included.
    const int status = q.status.load();
    if (status == ReplayWriterState::invalid) return "invalid or oversized replay write";
    if (status == ReplayWriterState::write_failed) return "replay file write failed";
    return nullptr;
}

}  // namespace corvantel::debug
