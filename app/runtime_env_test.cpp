/*
 * Checks the search path, the binary lookup and the port search against real directories, files
 * and sockets. The path tests build a scratch tree and pass it as the root, so the installed
 * programs of the machine play no part. Tests that change PATH hold an object that puts it back,
 * since the environment is shared by the whole process. The port tests first occupy a run of
 * consecutive ports and then release the last one, which makes the expected answer known.
 */
#include "app/runtime_env.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "tests/support.h"

namespace {

using test_support::ScratchDir;
namespace fs = std::filesystem;

const std::vector<std::string> kAllSix = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin",
                                          "/bin",              "/usr/sbin",      "/sbin"};

void make_dirs(const fs::path& root, const std::vector<std::string>& directories) {
  for (const auto& directory : directories) fs::create_directories(root / fs::path(directory).relative_path());
}

// One row of the search path table: `existing` lists absolute directories that are created under
// the scratch root before the call.
struct SearchPathCase {
  const char* name;
  std::optional<std::string> old_path;  // nullopt: PATH unset
  std::vector<std::string> existing;
  std::string expected;
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside the type;
// a failure then shows the case's name instead of raw bytes.
void PrintTo(const SearchPathCase& c, std::ostream* out) { *out << c.name; }

class SearchPathTest : public ::testing::TestWithParam<SearchPathCase> {};

TEST_P(SearchPathTest, ExtendsPathWithExistingDirectories) {
  const auto& c = GetParam();
  ScratchDir root;
  make_dirs(root.path(), c.existing);
  // A null pointer stands for an unset variable, just as getenv reports it.
  EXPECT_EQ(extended_search_path(c.old_path ? c.old_path->c_str() : nullptr, root.path()), c.expected);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters and digits. In "EmptyEntriesKept", "/a::/b:" splits into "/a", "", "/b"
// and "", and joining them gives the same text back behind "/sbin".
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchPathTest,
    ::testing::Values(
        SearchPathCase{"AlreadyComplete", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                       kAllSix, "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
        SearchPathCase{"UnsetNothingExists", std::nullopt, {}, ""},
        SearchPathCase{"HomebrewAndLocalAdded", "/usr/bin:/bin:/usr/sbin:/sbin", kAllSix,
                       "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
        SearchPathCase{"EmptyAllExist", "", kAllSix,
                       "/sbin:/usr/sbin:/bin:/usr/bin:/usr/local/bin:/opt/homebrew/bin"},
        SearchPathCase{"TrailingSlashIsAnotherEntry", "/usr/bin/", {"/usr/bin"}, "/usr/bin:/usr/bin/"},
        SearchPathCase{"EmptyEntriesKept", "/a::/b:", {"/sbin"}, "/sbin:/a::/b:"},
        SearchPathCase{"MissingDirectoriesNotAdded", "/x", {"/usr/local/bin", "/bin"},
                       "/bin:/usr/local/bin:/x"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Restores PATH after a test that changes it.
class PathRestorer {
 public:
  PathRestorer() {
    // The text is copied, because the pointer from getenv may not survive the setenv that follows
    // in the test.
    if (const char* path = std::getenv("PATH")) saved_ = path;
  }
  ~PathRestorer() {
    // An unset PATH is put back as unset, not as an empty one.
    if (saved_) ::setenv("PATH", saved_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(FixEnvironmentPath, UnsetPathBecomesSetAndEmpty) {
  // Declared before PATH is touched, so that it saves the value from outside the test and restores
  // it even when an ASSERT leaves early.
  PathRestorer restore;
  ScratchDir root;
  ::unsetenv("PATH");
  // The scratch root is empty, so none of the six directories is found and the joined path is "",
  // which still has to be written.
  fix_environment_path(root.path());
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "");
}

TEST(FixEnvironmentPath, WritesTheExtendedPath) {
  PathRestorer restore;
  ScratchDir root;
  make_dirs(root.path(), kAllSix);
  ::setenv("PATH", "/usr/bin:/bin:/usr/sbin:/sbin", 1);
  fix_environment_path(root.path());
  // "/opt/homebrew/bin" is inserted first and "/usr/local/bin" then goes in front of it; the other
  // four are already entries and keep their places.
  EXPECT_STREQ(std::getenv("PATH"), "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

struct BinaryCase {
  const char* name;
  std::vector<std::pair<std::string, fs::perms>> files;  // path under the root, mode
  std::string expected;
};

void PrintTo(const BinaryCase& c, std::ostream* out) { *out << c.name; }

class BinaryPathTest : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryPathTest, ChoosesFirstExecutableCandidate) {
  const auto& c = GetParam();
  ScratchDir root;
  for (const auto& [file, mode] : c.files) {
    const auto on_disk = root.path() / fs::path(file).relative_path();
    fs::create_directories(on_disk.parent_path());
    test_support::write_file(on_disk.string(), "#!/bin/sh\n");
    // The mode is set after writing, since the file is created with default permissions and the
    // lookup depends on the execute bits alone.
    fs::permissions(on_disk, mode);
  }
  EXPECT_EQ(get_binary_path("ffmpeg", root.path()), c.expected);
}

// The two modes differ in their execute bits. The second has none at all, so the X_OK check
// refuses it even for the superuser.
constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr auto kNotExecutable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryPathTest,
    ::testing::Values(
        BinaryCase{"HomebrewBeforeUsrBin",
                   {{"/opt/homebrew/bin/ffmpeg", kExecutable}, {"/usr/bin/ffmpeg", kExecutable}},
                   "/opt/homebrew/bin/ffmpeg"},
        BinaryCase{"LocalBeforeUsrBin",
                   {{"/usr/local/bin/ffmpeg", kExecutable}, {"/usr/bin/ffmpeg", kExecutable}},
                   "/usr/local/bin/ffmpeg"},
        BinaryCase{"OnlyUsrBin", {{"/usr/bin/ffmpeg", kExecutable}}, "/usr/bin/ffmpeg"},
        BinaryCase{"NotExecutableGivesBareName", {{"/usr/bin/ffmpeg", kNotExecutable}}, "ffmpeg"},
        BinaryCase{"NotExecutableSkipped",
                   {{"/opt/homebrew/bin/ffmpeg", kNotExecutable}, {"/usr/bin/ffmpeg", kExecutable}},
                   "/usr/bin/ffmpeg"},
        BinaryCase{"OtherDirectoriesIgnored", {{"/bin/ffmpeg", kExecutable}}, "ffmpeg"},
        BinaryCase{"NowhereGivesBareName", {}, "ffmpeg"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A real listener on 127.0.0.1, closed with the object.
class Listener {
 public:
  explicit Listener(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing ever accepts on this socket: the kernel completes connections into the queue, which
    // is enough for the port search to see the port as taken. A port that cannot be bound leaves
    // fd_ at -1, which ok() reports.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The source gives up its descriptor, so its destructor does not close a port the new object
  // still holds. The vector relies on this when it takes a listener in or grows.
  Listener(Listener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Occupies `count` consecutive ports, from 8080 if they are free, otherwise
// from the first block found free higher up; gives the first port.
int occupy_block(int count, std::vector<Listener>& listeners) {
  for (int base : {8080, 18080, 28080, 38080, 48080}) {
    // Closes the ports of a partly occupied block before the next base is tried.
    listeners.clear();
    for (int port = base; port < base + count; ++port) {
      Listener listener(port);
      if (!listener.ok()) break;
      listeners.push_back(std::move(listener));
    }
    // The inner loop stops at the first port it cannot get, so a full count means the whole run
    // from `base` is held.
    if (static_cast<int>(listeners.size()) == count) return base;
  }
  // No block was available; the callers' ASSERT_GT on the base turns this into a test failure.
  return -1;
}

TEST(FindFreePort, SkipsPortsWithListeners) {
  std::vector<Listener> listeners;
  // Take three ports and release the third, so that it is known to be free.
  const int base = occupy_block(3, listeners);
  ASSERT_GT(base, 0);
  listeners.pop_back();
  // `base` and `base + 1` still have listeners, so the search passes both and stops at the
  // released third port.
  EXPECT_EQ(find_free_port(base), base + 2);
  EXPECT_EQ(find_free_port(base + 2), base + 2);
}

TEST(FindFreePort, AllTakenGivesStartPort) {
  std::vector<Listener> listeners;
  const int base = occupy_block(50, listeners);
  ASSERT_GT(base, 0);
  // The 50 tries cover `base` through `base + 49`, all held, so the search falls back to where it
  // began.
  EXPECT_EQ(find_free_port(base, 50), base);
  // Releasing the last port of the block makes it the answer.
  listeners.pop_back();
  // This is the last port within the 50 tries, so the check also pins the upper end of the range.
  EXPECT_EQ(find_free_port(base, 50), base + 49);
}

}  // namespace
