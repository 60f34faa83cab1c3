// Every test program works in a folder of its own: what the code under test
// writes beside the working folder or beside a relative program path
// (coverage files, remembered image paths, recordings, crash notes) lands
// there and goes with it at exit, never in the build's folders.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateWorkDir {
public:
    PrivateWorkDir() {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        std::string pattern = (base / "quenlo_test_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        std::filesystem::current_path(pattern, ec);
        if (!ec) folder_ = pattern;
    }
    ~PrivateWorkDir() {
        if (folder_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(folder_.parent_path(), ec);
        // Tests may leave read-only folders behind; open them up first.
        for (auto it = std::filesystem::recursive_directory_iterator(folder_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(folder_, ec);
    }

private:
    std::filesystem::path folder_;
};

const PrivateWorkDir g_private_work_dir;

}  // namespace
