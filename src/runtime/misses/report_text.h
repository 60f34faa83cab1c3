#pragma once
// The texts of the miss proposal and the coverage JSON, written to a sink so
// that the SIGABRT handler can produce them without allocating (fixed
// buffers and write(2)) and the normal paths into a std::string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace miss_report {

class Sink {
public:
    virtual void put(const char* data, std::size_t size) = 0;

protected:
    ~Sink() = default;
};

class StringSink final : public Sink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void put(const char* data, std::size_t size) override { out_.append(data, size); }

private:
    std::string& out_;
};

// One formatted piece, cut at `limit` characters like a fixed-size buffer.
class Piece {
public:
    Piece(Sink& sink, std::size_t limit) : sink_(sink), left_(limit) {}
    Piece& str(const char* s);
    Piece& str(const std::string& s) { return raw(s.data(), s.size()); }
    Piece& raw(const char* data, std::size_t size);
    Piece& json_string(const std::string& s);  // escaped, without the quotes
    Piece& comment_text(std::string_view s);   // line breaks made spaces
    Piece& hex8(std::uint32_t v);              // eight upper-case digits
    Piece& dec(std::uint64_t v);

private:
    Sink& sink_;
    std::size_t left_;
};

// Identity strings of both reports.
struct Identity {
    std::string program;
    std::string code;
    std::string sha1;
};

void proposal_text(Sink& sink, const Identity& id);
void coverage_json(Sink& sink, const Identity& id, const char* reason);

}  // namespace miss_report
