// Python's json module as the reference: every document json.dumps writes
// reads back equal, and every text the writer escapes loads back unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/json/json_reader.h"
#include "diagnostics/json/json_writer.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::JsonReader;
using corvantel::JsonValue;
using quenlo_test::ScratchDir;

const std::string kScript = std::string(QUENLO_TEST_DATA_DIR) + "/json_corpus.py";

// Each record is a decimal length, a newline, that many bytes and a newline, so records may
// contain newlines themselves. For "3\nabc\n" the newline is at 1, the text starts at 2 and the
// next record would start at 6. A file that cannot be read gives no records.
std::vector<std::string> read_records(const std::string& path) {
    const std::string data = quenlo_test::read_text(path).value_or("");
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t nl = data.find('\n', at);
        if (nl == std::string::npos) break;
        const std::size_t size = std::stoul(data.substr(at, nl - at));
        records.push_back(data.substr(nl + 1, size));
        at = nl + 1 + size + 1;
    }
    return records;
}

// Writes the format that read_records takes apart. The size counts bytes, not characters.
void write_records(const std::string& path, const std::vector<std::string>& records) {
    std::string data;
    for (const std::string& r : records) data += std::to_string(r.size()) + "\n" + r + "\n";
    quenlo_test::write_text(path, data);
}

// Runs the reference script; its report goes to the test output on failure.
int run_python(const ScratchDir& dir, const std::string& args, std::string& report) {
    const std::string log = dir / "python.log";
    const int status = std::system(("python3 '" + kScript + "' " + args + " > '" + log + "' 2>&1").c_str());
    // The log is read whatever the status, so callers can print it when the script fails.
    report = quenlo_test::read_text(log).value_or("");
    return status;
}

TEST(JsonCorpusTest, EveryDocumentPythonWritesReadsBackEqual) {
    ScratchDir dir;
    std::string report;
    ASSERT_EQ(run_python(dir, "generate '" + (dir / "corpus") + "'", report), 0) << report;
    const std::vector<std::string> docs = read_records(dir / "corpus");
    // Guards against a nearly empty corpus, with which the comparison would pass without testing
    // much.
    ASSERT_GT(docs.size(), 3000u);

    std::vector<std::string> results;
    for (const std::string& doc : docs) {
        JsonReader reader(doc);
        JsonValue value;
        bool ok = reader.parse_value(value, 0);
        // Python writes nothing after the value.
        if (ok && reader.pos != doc.size()) {
            ok = false;
            reader.error = "text after the value at offset " + std::to_string(reader.pos);
        }
        // The first character tells the script whether the value written back or an error message
        // follows. Failures are recorded too, so results stay in step with the documents.
        results.push_back(ok ? "+" + corvantel::json_write(value) : "-" + reader.error);
    }
    write_records(dir / "results", results);
    EXPECT_EQ(run_python(dir, "check '" + (dir / "corpus") + "' '" + (dir / "results") + "'", report), 0) << report;
}

TEST(JsonCorpusTest, ErrorRepliesLoadBackInPython) {
    std::vector<std::string> texts;
    std::string all;
    // An int counter is needed to get past 255. The single bytes include zero, control characters
    // and bytes that are not valid UTF-8 alone.
    for (int c = 0; c < 256; ++c) {
        texts.emplace_back(1, static_cast<char>(c));
        all += static_cast<char>(c);
    }
    texts.push_back(all);
    texts.push_back("snapshot: cannot open for write: C:\\saves\\\"slot 1\".state\r\n");
    texts.push_back("\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac");
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
        std::string text(rng() % 40, '\0');
        // Odd rounds stay below 0x40, which makes control characters and quotes frequent; even
        // rounds use the full byte range. Lengths run from 0 to 39.
        for (char& c : text) c = static_cast<char>(rng() % (i % 2 ? 0x40 : 0x100));
        texts.push_back(text);
    }
    std::vector<std::string> records;
    for (const std::string& text : texts) {
        // The script gets pairs, the raw text and then its reply.
        records.push_back(text);
        records.push_back(corvantel::json_error_reply(text));
    }
    ScratchDir dir;
    write_records(dir / "replies", records);
    std::string report;
    EXPECT_EQ(run_python(dir, "check-replies '" + (dir / "replies") + "'", report), 0) << report;
}

}  // namespace
