/*
 * Exercises the subtitle reader and writer against real files in scratch folders: parsing text
 * into cues, writing one file by replacement, and saving the WebVTT file together with its list
 * file. Most tests walk a table of cases and compare whole results, cues as JSON text and folders
 * as sorted listings or name-to-content maps, so that a stray temporary file or a changed byte
 * shows up without its own check. Umask, captured stdout, file size limit and user ids belong to
 * the whole process, so the first two are put back after use and the last two are changed in child
 * processes. The later tests make a save fail or die at different stages and compare the folder
 * with what it held before.
 */
#include "bridge/subtitle_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "common/files.h"
#include "common/replacement_file.h"
#include "tests/compose_vtt.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using test_support::count_lines_starting_with;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

// Cues are compared as the page receives them, which also shows them readably.
std::string shown(const std::vector<Cue>& cues) { return cues_to_json(cues).dump(1); }

// One parse together with what it printed, since a failed read and a file without cues both give
// an empty list and differ only in the log.
struct Parsed {
  std::vector<Cue> cues;
  std::string log;
};

// Runs the parse between starting and ending the capture of stdout. The cues are held in a
// variable first, so the log is fetched after the parse has printed. Only one capture can be
// active at a time, so this must not be called while another one is open.
Parsed parse_file_capturing_log(const std::string& path) {
  testing::internal::CaptureStdout();
  auto cues = parse_vtt_file(path);
  return {std::move(cues), testing::internal::GetCapturedStdout()};
}

// The names in a folder and its subfolders (links not followed), sorted, so
// that a leftover temporary file shows up in a comparison.
void collect_names(const fs::path& folder, const fs::path& prefix, std::vector<std::string>& names) {
  // The iterator gives entries in no particular order, which is why listing sorts afterwards. The
  // type is taken from the entry itself and not from what a link points to, so a link to a folder
  // is listed by name and not entered, and a link cycle cannot make the recursion endless.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = prefix / entry.path().filename();
    names.push_back(name.string());
    if (entry.symlink_status().type() == fs::file_type::directory) {
      collect_names(entry.path(), name, names);
    }
  }
}

// Names are relative to the folder, for example "sub/hop.vtt", so they can be compared with
// literals although each scratch folder has its own path. The vector is in byte order, and
// expected lists must be sorted the same way.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  collect_names(folder, {}, names);
  std::sort(names.begin(), names.end());
  return names;
}

// Follows symbolic links, so for a link this is the mode of its target. The mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type bits. When stat fails, the
// zeroed structure gives mode 0 beside the reported failure.
mode_t mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Sets the process's umask for one test.
class UmaskOverride {
 public:
  // umask sets the new mask and returns the old one in the same call, so the constructor both
  // applies and saves. The mask belongs to the process, so files made by any thread during the
  // object's life are affected.
  explicit UmaskOverride(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskOverride() { ::umask(saved_); }
  // A copy would restore the saved mask a second time, possibly after a later override had begun.
  UmaskOverride(const UmaskOverride&) = delete;
  UmaskOverride& operator=(const UmaskOverride&) = delete;

 private:
  mode_t saved_;
};

// ---------------------------------------------------------------- reader

// An expected cue. The text is written out rather than joined from the
// lines, so that the joining is checked too.
Cue cue(std::string start, std::string end, std::string text = {},
        std::vector<std::string> lines = {}, std::string id = {}) {
  // The defaults make cue(start, end) a cue with no text, no lines and no identifier, which is
  // what a timing line with nothing usable around it gives.
  return {std::move(start), std::move(end), std::move(text), std::move(lines), std::move(id)};
}

// The expected cues list every field, so a case also checks what must stay empty, such as the
// identifier.
struct ReaderCase {
  std::string name;
  std::string text;
  std::vector<Cue> expected;
};

TEST(ParseVttText, Cases) {
  const std::string timing = "00:00:01.000 --> 00:00:02.000";
  const std::string one = "00:00:01.000";
  const std::string two = "00:00:02.000";
  const Cue empty_cue = cue(one, two);
  // Some string literals are split after a byte escape, as in "\xBF" "1", because a hex escape
  // takes in every hex digit that follows and would swallow the digit. As an example of the line
  // rules, a timing line followed by "\r\r\nA" is the timing line ended by CR, an empty line ended
  // by CRLF, and then "A", which is outside the cue. With "a-->b-->c" the start is "a", the end is
  // "b", and the rest is dropped.
  const std::vector<ReaderCase> cases = {
      {"two text lines",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:03.000\nこんにちは\n世界\n\n",
       {cue(one, "00:00:03.000", "こんにちは 世界", {"こんにちは", "世界"}, "1")}},
      {"timing line followed by a blank line", "WEBVTT\n\n" + timing + "\n\nstray\n", {empty_cue}},
      {"timing line as the last line", "WEBVTT\n\n" + timing, {empty_cue}},
      {"timing line as the last line, ended", "WEBVTT\n\n" + timing + "\n", {empty_cue}},
      {"no cues", "WEBVTT\n\nNOTE nothing yet\n", {}},
      {"empty text", "", {}},
      {"two cues without a blank line",
       "WEBVTT\n\n1\n" + timing + "\nA\n00:00:03.000 --> 00:00:04.000\nB\n",
       {cue(one, two, "A", {"A"}, "1"), cue("00:00:03.000", "00:00:04.000", "B", {"B"})}},
      {"a line between cues without blank lines stays text of the first",
       timing + "\nA\n2\n00:00:03.000 --> 00:00:04.000\nB",
       {cue(one, two, "A 2", {"A", "2"}), cue("00:00:03.000", "00:00:04.000", "B", {"B"})}},
      {"timing lines one after another", timing + "\n" + timing + "\n", {empty_cue, empty_cue}},
      {"CRLF line ends", "WEBVTT\r\n\r\n1\r\n" + timing + "\r\nA\r\nB\r\n\r\n",
       {cue(one, two, "A B", {"A", "B"}, "1")}},
      {"CR line ends", "WEBVTT\r\r1\r" + timing + "\rA\rB\r\r", {cue(one, two, "A B", {"A", "B"}, "1")}},
      {"mixed line ends", "WEBVTT\r\n\n1\r" + timing + "\nA\r\nB", {cue(one, two, "A B", {"A", "B"}, "1")}},
      {"a lone CR before CRLF is a blank line", timing + "\r\r\nA", {empty_cue}},
      {"a line of ideographic spaces ends a cue",
       timing + "\n\xE3\x80\x80字幕\xE3\x80\x80\n\xE3\x80\x80\xE3\x80\x80\n続き\n",
       {cue(one, two, "字幕", {"字幕"})}},
      {"every piece trimmed",
       "\t00:00:01.000\xE3\x80\x80-->\xE3\x80\x80" "00:00:02.000 \n  一行目  \n\xE3\x80\x80二行目\t\n",
       {cue(one, two, "一行目 二行目", {"一行目", "二行目"})}},
      {"spaces inside a line stay", timing + "\nA  \xE3\x80\x80 B",
       {cue(one, two, "A  \xE3\x80\x80 B", {"A  \xE3\x80\x80 B"})}},
      {"cue settings stay in end", "00:00:01.000 --> 00:00:02.500 line:90% align:start\nA",
       {cue(one, "00:00:02.500 line:90% align:start", "A", {"A"})}},
      {"a second arrow and what follows it are dropped",
       "00:00:01.000 --> 00:00:02.000 --> 00:00:03.000\nA", {cue(one, two, "A", {"A"})}},
      {"arrows without spaces", "a-->b-->c", {cue("a", "b")}},
      {"a bare arrow", "-->", {cue("", "")}},
      {"a byte-order mark stays on a first timing line", "\xEF\xBB\xBF" + timing + "\nA",
       {cue("\xEF\xBB\xBF" "00:00:01.000", two, "A", {"A"})}},
      {"a byte-order mark stays on a first identifier", "\xEF\xBB\xBF" "1\n" + timing,
       {cue(one, two, "", {}, "\xEF\xBB\xBF" "1")}},
      {"identifier trimmed, spaces inside kept", "WEBVTT\n\n\xE3\x80\x80第1話 冒頭 \n" + timing,
       {cue(one, two, "", {}, "第1話 冒頭")}},
      {"identifier separated by a blank line is none", "WEBVTT\n\n1\n\n" + timing, {empty_cue}},
      {"the header line is no identifier", "WEBVTT\n" + timing, {empty_cue}},
      {"nor with a byte-order mark", "\xEF\xBB\xBF" "WEBVTT - 字幕\n" + timing, {empty_cue}},
      {"nor are the header's other lines", "WEBVTT\nKind: captions\n" + timing, {empty_cue}},
      {"WEBVTT later in the file names a cue", "x\n\nWEBVTT\n" + timing, {cue(one, two, "", {}, "WEBVTT")}},
      {"a comment line is no identifier", "WEBVTT\n\nNOTE 注意\n" + timing, {empty_cue}},
      {"nor is a comment's last line", "WEBVTT\n\nNOTE\n長いコメント\n" + timing, {empty_cue}},
      {"nor a style block's line", "WEBVTT\n\nSTYLE\n::cue { color: lime }\n" + timing, {empty_cue}},
      {"nor a region block's line", "WEBVTT\n\nREGION\nid:fred\n" + timing, {empty_cue}},
      {"nor a comment line inside another block", "x\nNOTE y\n" + timing, {empty_cue}},
      {"NOTE without a space after it is an ordinary identifier", "NOTES\n" + timing,
       {cue(one, two, "", {}, "NOTES")}},
      {"the line next to the timing line of a longer block", "WEBVTT\n\nstray\nopening\n" + timing,
       {cue(one, two, "", {}, "opening")}},
  };
  // Both sides go through the same JSON conversion, so a mismatch prints as readable cues. The
  // conversion itself is checked separately in CuesToJson, because a key missing there would be
  // missing on both sides here.
  for (const auto& [name, text, expected] : cases) {
    EXPECT_EQ(shown(parse_vtt_text(text)), shown(expected)) << name;
  }
}

TEST(CuesToJson, KeysInOrder) {
  // Comparing the dumped text, and not the parsed value, is what checks the key order.
  const auto json = cues_to_json({cue("s", "e", "a b", {"a", "b"}, "7")});
  EXPECT_EQ(json.dump(),
            R"([{"start":"s","end":"e","text":"a b","lines":["a","b"],"id":"7"}])");
  EXPECT_EQ(cues_to_json({}).dump(), "[]");
  // A cue without content still carries all five keys, with empty strings and an empty array
  // rather than null, so the receiver need not test for missing members.
  EXPECT_EQ(cues_to_json({Cue{}}).dump(), R"([{"start":"","end":"","text":"","lines":[],"id":""}])");
}

TEST(ParseVttFile, ReadsTheFile) {
  ScratchDir dir;
  const auto path = dir.file("動画.vtt");
  // The CRLF line ends must not reach the cue text: a CR left on a line would show up in the
  // comparison.
  write_file(path, "WEBVTT\r\n\r\n1\r\n00:00:01.000 --> 00:00:03.000\r\nこんにちは\r\n世界\r\n");
  const auto parsed = parse_file_capturing_log(path);
  EXPECT_EQ(shown(parsed.cues),
            shown({cue("00:00:01.000", "00:00:03.000", "こんにちは 世界", {"こんにちは", "世界"}, "1")}));
  EXPECT_EQ(parsed.log, "");
}

TEST(ParseVttFile, UnreadableOrNotUtf8GivesNoCuesAndOneLine) {
  ScratchDir dir;
  // こんにちは in Shift JIS on the third line.
  write_file(dir.file("sjis.vtt"),
             "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\n");
  // E3 begins a three-byte UTF-8 sequence and the file ends after its second byte, so the text is
  // invalid although each byte present is plausible. Lines are counted from 1 with blank ones
  // included: header 1, blank 2, timing 3, and the cut character on 4.
  write_file(dir.file("cut.vtt"), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\xE3\x81");
  fs::create_directory(dir.file("folder.vtt"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.file("sjis.vtt"), "(4 行目)"},
      {dir.file("cut.vtt"), "(4 行目)"},
      {dir.file("missing.vtt"), "No such file or directory"},
      {dir.file("folder.vtt"), "Is a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& [path, reason] : cases) {
    const auto parsed = parse_file_capturing_log(path);
    EXPECT_TRUE(parsed.cues.empty()) << path;
    EXPECT_EQ(count_lines_starting_with(parsed.log, "[ERROR] parse_vtt_file: "), 1) << parsed.log;
    // One newline in the whole log means the description stays on a single line and nothing else
    // was printed.
    EXPECT_EQ(std::count(parsed.log.begin(), parsed.log.end(), '\n'), 1) << parsed.log;
    EXPECT_NE(parsed.log.find(path), std::string::npos) << parsed.log;
    EXPECT_NE(parsed.log.find(reason), std::string::npos) << parsed.log;
  }
}

// A file the user may not read is named with the system's reason. Root reads
// any file whatever its mode, so as root the reading runs in a child that
// has given its rights up (to the unprivileged "nobody" ids): the path is
// exercised on every run, as root or not.
TEST(ParseVttFile, AFileWithoutReadPermissionIsNamedAsSuch) {
  ScratchDir dir;
  // The execute bits let another user pass through the folder to the file. Without them the open
  // would already fail at the folder, with the same "Permission denied", and the file's own mode
  // would not be tested.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string vtt = dir.file("locked.vtt");
  write_file(vtt, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nhello\n");
  fs::permissions(vtt, fs::perms::none);
  const std::string log = test_support::run_in_child([&] {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. Giving up root cannot be undone, which is why this happens in a child.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("could not give up root");
    // The first parse decides whether any cues came back and the second supplies the log, so the
    // returned text is the log of one parse. If cues were read, the text returned has no error
    // line and the checks below fail.
    return parse_file_capturing_log(vtt).cues.empty() ? parse_file_capturing_log(vtt).log : std::string("cues were read");
  });
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] parse_vtt_file: "), 1) << log;
  EXPECT_NE(log.find(vtt), std::string::npos) << log;
  EXPECT_NE(log.find("Permission denied"), std::string::npos) << log;
}

// A FIFO named like the subtitle file is refused at once, not waited on for
// a writer that never comes; so is a device.
TEST(ParseVttFile, AFifoOrADeviceIsRefusedWithoutWaiting) {
  ScratchDir dir;
  const auto fifo = dir.file("clip.vtt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Parsed parsed;
  EXPECT_TRUE(test_support::returns_within(std::chrono::seconds(5), fifo,
                                           [&] { parsed = parse_file_capturing_log(fifo); }));
  EXPECT_TRUE(parsed.cues.empty());
  EXPECT_EQ(parsed.log, "[ERROR] parse_vtt_file: ファイルを読めません: " + fifo + " (通常のファイルではありません)\n");

  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    // A default-constructed expected holds a value, an empty string, so the assertion below fails
    // if the read did not finish and store its failure.
    std::expected<std::string, ReadFailure> read;
    EXPECT_TRUE(test_support::returns_within(std::chrono::seconds(5), fifo, [&] { read = read_whole_file(path); }));
    ASSERT_FALSE(read) << path;
    // No system call has to fail for a file of the wrong kind, so the reader supplies EINVAL
    // itself and describes the reason in its own words.
    EXPECT_EQ(read.error().error, EINVAL);
    EXPECT_EQ(read.error().description, "ファイルを読めません: " + path + " (通常のファイルではありません)");
  }
}

TEST(ParseVttFile, EmptyFileGivesNoCuesQuietly) {
  ScratchDir dir;
  write_file(dir.file("empty.vtt"), "");
  const auto parsed = parse_file_capturing_log(dir.file("empty.vtt"));
  EXPECT_TRUE(parsed.cues.empty());
  EXPECT_EQ(parsed.log, "");
}

TEST(SubtitleRoundTrip, LinesAndIdentifiersSurviveSaveAndReload) {
  ScratchDir dir;
  const auto path = dir.file("clip.vtt");
  // The sample mixes what a round trip could lose: a comment block, an identifier, cue settings,
  // two text lines that must not be merged, a second cue with no blank line before it, and an
  // ideographic space that trimming removes.
  write_file(path,
             "WEBVTT\n\nNOTE 第1話\n\nopening\n00:00:01.000 --> 00:00:03.000 align:start\n"
             "こんにちは\n世界\n00:00:04.000 --> 00:00:05.000\n一行だけ\n\n"
             "00:00:06.000 --> 00:00:08.000\n\xE3\x80\x80上の行\n下の行\n");
  const auto read = parse_vtt_file(path);
  // Stops the test on a wrong count, because the lines below index up to read[2].
  ASSERT_EQ(read.size(), 3u) << shown(read);
  EXPECT_EQ(read[0].lines, (std::vector<std::string>{"こんにちは", "世界"}));
  EXPECT_EQ(read[0].id, "opening");
  EXPECT_EQ(read[2].lines, (std::vector<std::string>{"上の行", "下の行"}));

  const nlohmann::json payload = {{"vtt_path", path}, {"content", test_support::compose_vtt(read)}};
  EXPECT_EQ(save_vtt_files(payload).dump(), R"({"success":true})");
  // The cues are compared and not the bytes: the comment block and the missing blank line need not
  // come back as they were, but a second reading must give the same cues as the first.
  EXPECT_EQ(shown(parse_vtt_file(path)), shown(read));
}

// ---------------------------------------------------------------- writer

TEST(WriteFileAtomically, CreatesANewFileWithTheUmaskApplied) {
  ScratchDir dir;
  const UmaskOverride mask(027);
  const auto path = dir.file("新規.vtt");
  // The mixed line ends, and the "\n\r" at the end, show that the bytes are stored without any
  // newline translation or normalising.
  const std::string content = "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\n字幕\n\r";
  const auto written = write_file_atomically(path, content);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(path), content);
  // Ordinary creation rights 0666 without the bits of umask 027 leave 0640, so a new file gets the
  // rights that a plain create would have given it.
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"新規.vtt"});
}

TEST(WriteFileAtomically, ReplacesKeepingPermissionsAndNeverTouchesTheOldFile) {
  const UmaskOverride mask(022);
  // Under umask 022 a newly created file would come out as 0644. None of these modes equals that,
  // so each case fails if the replacement takes the default rights and not those of the old file.
  // For 0666 this also shows that the umask does not cut the copied mode.
  for (const mode_t mode : {0640u, 0600u, 0604u, 0666u}) {
    ScratchDir dir;
    const auto path = dir.file("clip.vtt");
    write_file(path, "old content that is longer than the new one\n");
    fs::permissions(path, static_cast<fs::perms>(mode));
    // The old file, held open: writing in place would change what it reads.
    std::ifstream old_file(path, std::ios::binary);

    // The new text is shorter than the old, so writing over the start of the old file without
    // truncating it would leave a visible tail.
    const auto written = write_file_atomically(path, "new");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), mode) << std::oct << mode;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"clip.vtt"});
    // The stream was opened before the save and is first read here. A rename leaves the old file's
    // data reachable through the open descriptor, so the old line must come back whole. getline
    // drops its newline, hence the expected text without one.
    std::string old_content;
    std::getline(old_file, old_content);
    EXPECT_EQ(old_content, "old content that is longer than the new one");
  }
}

TEST(WriteFileAtomically, WritesThroughSymbolicLinks) {
  // Link names and the target are relative to the scratch folder. A pointee is stored in the link
  // as it stands, except that a leading "@" becomes the folder's absolute path, which is known
  // only once the test runs.
  struct LinkCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it points to
    std::string target;                                      // the file finally written
    bool target_exists;
  };
  // A relative link is resolved from the folder that holds it, not from where the chain began. In
  // the chain, "link.vtt" leads to "sub/hop.vtt", whose "../real/clip.vtt" is read from "sub" and
  // so means "real/clip.vtt". Read from the scratch folder, it would point outside it.
  const std::vector<LinkCase> cases = {
      {"absolute", {{"link.vtt", "@/real/clip.vtt"}}, "real/clip.vtt", true},
      {"relative", {{"link.vtt", "real/clip.vtt"}}, "real/clip.vtt", true},
      {"relative from a subfolder", {{"sub/link.vtt", "../real/clip.vtt"}}, "real/clip.vtt", true},
      {"a chain", {{"link.vtt", "sub/hop.vtt"}, {"sub/hop.vtt", "../real/clip.vtt"}}, "real/clip.vtt", true},
      {"to nothing yet", {{"link.vtt", "real/new.vtt"}}, "real/new.vtt", false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    ScratchDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directories(dir.path() / "sub");
    if (test_case.target_exists) {
      write_file(dir.file(test_case.target), "old");
      fs::permissions(dir.file(test_case.target), static_cast<fs::perms>(0604));
    }
    for (const auto& [link, pointee] : test_case.links) {
      const std::string resolved = pointee.starts_with('@') ? dir.path().string() + pointee.substr(1) : pointee;
      fs::create_symlink(resolved, dir.path() / link);
    }
    const auto before = listing(dir.path());
    const auto& first_link = test_case.links.front().first;

    const auto written = write_file_atomically(dir.file(first_link), "新しい字幕\n");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(dir.file(test_case.target)), "新しい字幕\n");
    for (const auto& [link, pointee] : test_case.links) {
      // A rename onto the link's own name would turn it into a regular file, so each link in the
      // chain must still be a link.
      EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << link;
    }
    if (test_case.target_exists) {
      EXPECT_EQ(mode_of(dir.file(test_case.target)), 0604u);
      EXPECT_EQ(listing(dir.path()), before);
    } else {
      auto expected = before;
      // With a link to nothing, the only new name allowed is the target itself. The list is sorted
      // again after the push so that it matches the order of listing.
      expected.push_back(test_case.target);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(listing(dir.path()), expected);
    }
  }
}

TEST(WriteFileAtomically, FailureLeavesTheOldFileAndNoTemporaryFile) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "folder.vtt");
  write_file(dir.file("folder.vtt/inside.txt"), "kept");
  fs::create_symlink(dir.path() / "folder.vtt", dir.path() / "to-folder.vtt");
  fs::create_symlink("loop-b.vtt", dir.path() / "loop-a.vtt");
  fs::create_symlink("loop-a.vtt", dir.path() / "loop-b.vtt");
  ::mkfifo(dir.file("pipe.vtt").c_str(), 0644);
  write_file(dir.file("clip.vtt"), "old");
  // Taken once the folders, links, pipe and file are all in place, and compared after each case,
  // so a temporary left by one failure is reported with the path that caused it.
  const auto before = listing(dir.path());

  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.file("no-such-folder/clip.vtt"), "No such file or directory"},
      {dir.file("clip.vtt/child.vtt"), "Not a directory"},
      {dir.file("folder.vtt"), "Is a directory"},
      {dir.file("to-folder.vtt"), "Is a directory"},
      {dir.file("loop-a.vtt"), "Too many levels of symbolic links"},
      {dir.file("pipe.vtt"), "通常のファイルではありません"},
  };
  for (const auto& [path, reason] : cases) {
    const auto written = write_file_atomically(path, "new");
    ASSERT_FALSE(written) << path;
    EXPECT_NE(written.error().find(path), std::string::npos) << written.error();
    EXPECT_NE(written.error().find(reason), std::string::npos) << written.error();
    EXPECT_EQ(listing(dir.path()), before) << path;
  }
  EXPECT_EQ(read_file(dir.file("clip.vtt")), "old");
  EXPECT_EQ(read_file(dir.file("folder.vtt/inside.txt")), "kept");
  // An empty path fails as well; only the failure is checked, not its wording.
  EXPECT_FALSE(write_file_atomically("", "new"));
}

// In a child process, lowers the largest file the process may write, the way
// a full disk stops a write half way: beyond the limit, write fails with EFBIG
// (SIGXFSZ, which would kill the process, is ignored).
void limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is lowered along with the soft one, and an unprivileged process cannot raise it
  // again, so calling this in the test process itself would limit every later test.
  const rlimit lowered{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &lowered);
}

TEST(WriteFileAtomically, WriteCutShortLeavesTheOldFileAndNoTemporaryFile) {
  ScratchDir dir;
  const auto path = dir.file("clip.vtt");
  write_file(path, "old");
  const std::string error = test_support::run_in_child([&] {
    // With 5000 bytes to write and a limit of 1000, the first write can store at most 1000 bytes
    // and report a short count. The error appears on the attempt to write the rest, so the writer
    // has to go on after a short write to learn the reason.
    limit_file_size(1000);
    auto written = write_file_atomically(path, std::string(5000, 'x'));
    return written ? std::string("written") : written.error();
  });
  EXPECT_EQ(error, path + " に保存できません。書き込みに失敗しました (ファイルが大きすぎます: File too large)");
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"clip.vtt"});
}

// ---------------------------------------------------------------- save_vtt

struct SaveCase {
  std::string name;
  nlohmann::json members;  // paths are names inside the scratch folder
  // Compared directly with listing, so the names must be in sorted order, and an empty vector
  // means that the folder stays empty.
  std::vector<std::string> written;
};

TEST(SaveVttFiles, WritesEachFileWithBothPathAndContent) {
  const std::vector<SaveCase> cases = {
      {"both files",
       {{"vtt_path", "a.vtt"}, {"content", "WEBVTT\n"}, {"listj_path", "a_listJ.txt"}, {"listj_content", "一覧"}},
       {"a.vtt", "a_listJ.txt"}},
      {"empty content, list present",
       {{"vtt_path", "a.vtt"}, {"content", ""}, {"listj_path", "a_listJ.txt"}, {"listj_content", "一覧"}},
       {"a_listJ.txt"}},
      {"null content", {{"vtt_path", "a.vtt"}, {"content", nullptr}, {"listj_path", "a_listJ.txt"}, {"listj_content", "一覧"}},
       {"a_listJ.txt"}},
      {"no list content", {{"vtt_path", "a.vtt"}, {"content", "WEBVTT\n"}, {"listj_path", "a_listJ.txt"}}, {"a.vtt"}},
      {"no paths", {{"content", "WEBVTT\n"}, {"listj_content", "一覧"}}, {}},
      {"empty paths", {{"vtt_path", ""}, {"content", "WEBVTT\n"}, {"listj_path", nullptr}, {"listj_content", "一覧"}}, {}},
      {"nothing", nlohmann::json::object(), {}},
  };
  for (const auto& test_case : cases) {
    for (const bool as_text : {false, true}) {
      SCOPED_TRACE(test_case.name + (as_text ? " (as JSON text)" : " (as object)"));
      ScratchDir dir;
      nlohmann::json payload = test_case.members;
      for (const char* key : {"vtt_path", "listj_path"}) {
        // Only a non-empty string becomes a path in the scratch folder. Empty and null values are
        // left alone, because prefixing them would turn the cases about empty paths into writes to
        // the folder. contains comes first since operator[] on a missing key would add it as null.
        if (payload.contains(key) && payload[key].is_string() && !payload[key].get<std::string>().empty()) {
          payload[key] = dir.file(payload[key].get<std::string>());
        }
      }
      testing::internal::CaptureStdout();
      // Constructing a json from the dumped string gives a JSON string holding the text of the
      // object, not the object again, so the save has to parse it.
      const auto reply = save_vtt_files(as_text ? nlohmann::json(payload.dump()) : payload);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(reply.dump(), R"({"success":true})");
      EXPECT_EQ(listing(dir.path()), test_case.written);
      for (const auto& name : test_case.written) {
        const char* content_key = name.ends_with(".vtt") ? "content" : "listj_content";
        EXPECT_EQ(read_file(dir.file(name)), test_case.members[content_key].get<std::string>());
      }
    }
  }
}

TEST(SaveVttFiles, RejectedPayloadWritesNothingAndLogsNothing) {
  ScratchDir dir;
  const nlohmann::json good = {{"vtt_path", dir.file("a.vtt")}, {"content", "WEBVTT\n"},
                               {"listj_path", dir.file("a_listJ.txt")}, {"listj_content", "一覧"}};
  // Each variant differs from a fully valid payload in one member. If that member were checked
  // only after a write had begun, the other, valid file would appear in the folder and the check
  // for an empty folder would fail.
  const auto with = [&](const char* key, nlohmann::json value) {
    auto payload = good;
    payload[key] = std::move(value);
    return payload;
  };
  // A plain string here is a payload given as text, so "42" and "[1, 2]" are well-formed JSON that
  // is not an object, while the first case is text cut off in the middle. The last case puts a
  // wrong member type inside text, so types are checked after parsing too.
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {"{\"vtt_path\": ", "JSON"},
      {"[1, 2]", "オブジェクト"},
      {"42", "オブジェクト"},
      {nlohmann::json::array(), "オブジェクト"},
      {nullptr, "オブジェクト"},
      {with("vtt_path", 5), "vtt_path"},
      {with("content", nlohmann::json::array({"WEBVTT"})), "content"},
      {with("listj_path", true), "listj_path"},
      {with("listj_content", {{"x", 1}}), "listj_content"},
      {with("listj_content", 1).dump(), "listj_content"},
  };
  for (const auto& [payload, reason] : cases) {
    testing::internal::CaptureStdout();
    const auto reply = save_vtt_files(payload);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(reply.size(), 2u) << reply.dump();
    EXPECT_EQ(reply.begin().key(), "success");
    EXPECT_EQ(reply["success"], false);
    ASSERT_TRUE(reply["error"].is_string()) << reply.dump();
    EXPECT_NE(reply["error"].get<std::string>().find(reason), std::string::npos) << reply.dump();
    EXPECT_TRUE(fs::is_empty(dir.path())) << reply.dump();
  }
}

// Every file of a folder (not its subfolders) with its content, so that one
// comparison shows a changed byte, a missing file and a leftover temporary.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    // A subfolder gets a fixed marker instead of being read as a file. Its presence is compared,
    // its content is not.
    files[name] = entry.is_directory() ? "(folder)" : read_file(entry.path().string());
  }
  return files;
}

nlohmann::json both_files(const fs::path& folder, std::string vtt_content, std::string list_content) {
  return {{"vtt_path", (folder / "a.vtt").string()},
          {"content", std::move(vtt_content)},
          {"listj_path", (folder / "a_listJ.txt").string()},
          {"listj_content", std::move(list_content)}};
}

// Added after the description when neither target was replaced; the leading space separates the
// two sentences. The failure that comes after the WebVTT file was replaced has a different text
// without it.
constexpr char kBothUnchanged[] = " 字幕ファイルと一覧ファイルはどちらも元のままです。";

TEST(SaveVttFiles, AFileThatCannotBeWrittenLeavesBothFilesAsTheyWere) {
  struct FailCase {
    std::string name;
    std::string vtt_path, listj_path;  // inside the scratch folder
    std::string error;                 // after the failed file's path
  };
  // In the first two cases the WebVTT file alone could be saved, so they fail if it is replaced
  // before the list file has proved writable.
  const std::vector<FailCase> cases = {
      {"the list file is a folder", "a.vtt", "folder", " に保存できません。フォルダーがあります (Is a directory)"},
      {"the list file's folder is missing", "a.vtt", "missing/a_listJ.txt",
       " に保存できません。同じフォルダーに一時ファイルを作れません (No such file or directory)"},
      {"the WebVTT file is a folder", "folder", "a_listJ.txt", " に保存できません。フォルダーがあります (Is a directory)"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    ScratchDir dir;
    fs::create_directory(dir.file("folder"));
    write_file(dir.file("a.vtt"), "WEBVTT\n\nold\n");
    write_file(dir.file("a_listJ.txt"), "old list\n");
    const auto before = snapshot(dir.path());
    testing::internal::CaptureStdout();
    const auto reply = save_vtt_files({{"vtt_path", dir.file(test_case.vtt_path)},
                                       {"content", "WEBVTT\n"},
                                       {"listj_path", dir.file(test_case.listj_path)},
                                       {"listj_content", "一覧"}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The path expected in the error is the one that cannot be written: the WebVTT path when that
    // is the folder, otherwise the list path.
    const std::string failed = test_case.vtt_path == "folder" ? test_case.vtt_path : test_case.listj_path;
    EXPECT_EQ(reply, (nlohmann::ordered_json{{"success", false},
                                             {"error", dir.file(failed) + test_case.error + kBothUnchanged}}));
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A disk that fills up while the files are written: in a small tmpfs where
// this process may mount one, and through the file size limit everywhere.
// Either file may be the one that does not fit; neither file changes, and
// no temporary is left.
void expect_a_full_disk_to_change_nothing(const fs::path& folder, const std::function<void()>& before_saving,
                                          const std::string& reason) {
  struct Case {
    std::string name;
    std::size_t vtt_bytes, list_bytes;
    std::string failing;
  };
  // The sizes fit both callers, a disk of 65,536 bytes and a limit of 50,000 bytes per file:
  // 200,000 exceeds either one and 20,000 stays below both. In the second case the WebVTT text is
  // already written out when the list file fails, so its temporary must be removed as well.
  const std::vector<Case> cases = {
      {"the WebVTT file does not fit", 200'000, 10, "a.vtt"},
      {"the WebVTT file fits, the list file does not", 20'000, 200'000, "a_listJ.txt"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    write_file((folder / "a.vtt").string(), "WEBVTT\n\nold\n");
    write_file((folder / "a_listJ.txt").string(), "old list\n");
    const auto before = snapshot(folder);
    const auto payload =
        both_files(folder, std::string(test_case.vtt_bytes, 'v'), std::string(test_case.list_bytes, 'l'));
    // The limit is set inside the child, so the parent can still write the old files for the next
    // case. The reply comes back as text, which is why the expected object is dumped before
    // comparing.
    const std::string reply = test_support::run_in_child([&] {
      before_saving();
      return save_vtt_files(payload).dump();
    });
    EXPECT_EQ(reply, nlohmann::ordered_json({{"success", false},
                                             {"error", (folder / test_case.failing).string() +
                                                           " に保存できません。書き込みに失敗しました (" + reason +
                                                           ")" + kBothUnchanged}})
                         .dump());
    EXPECT_EQ(snapshot(folder), before);
  }
}

// A tmpfs of a given size, mounted on a new folder while the object lives.
class SmallDisk {
 public:
  SmallDisk(const fs::path& parent, std::size_t bytes) : path_(parent / "disk") {
    fs::create_directory(path_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // A refused mount, usual without the needed privilege, is only recorded. The caller must ask
    // mounted() before using the folder, which otherwise is an ordinary one on the parent's disk
    // with no size limit.
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0;
  }
  ~SmallDisk() {
    // The detaching unmount succeeds even while something still holds the disk open; the kernel
    // finishes it when the last user is gone.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

TEST(SaveVttFiles, AFullDiskChangesNeitherFile) {
  ScratchDir dir;
  // Declared after the scratch folder and so destroyed before it: the disk is unmounted before the
  // folder around it goes away.
  const SmallDisk disk(dir.path(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "this process may not mount a tmpfs; the file size limit test stands in";
  expect_a_full_disk_to_change_nothing(disk.path(), [] {}, "ディスクの空きが足りません: No space left on device");
}

TEST(SaveVttFiles, AWriteStoppedByTheFileSizeLimitChangesNeitherFile) {
  ScratchDir dir;
  expect_a_full_disk_to_change_nothing(dir.path(), [] { limit_file_size(50'000); }, "ファイルが大きすぎます: File too large");
}

// Sets or clears the immutable attribute (chattr +i), which makes a rename
// over the file fail even for root; false where the file system or the
// process cannot.
bool set_immutable(const std::string& path, bool immutable) {
  // Read access is enough for these ioctls, and it is needed for clearing the attribute, because
  // an immutable file cannot be opened for writing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // The current flags are read first and one bit is changed, since setting writes the whole set
    // and would otherwise clear the file's other attributes.
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

TEST(SaveVttFiles, AListFileThatCannotBeReplacedAfterTheWebVttFileIsNoSuccess) {
  ScratchDir dir;
  write_file(dir.file("a.vtt"), "WEBVTT\n\nold\n");
  write_file(dir.file("a_listJ.txt"), "old list\n");
  // The attribute does not hinder creating and flushing a temporary beside the file. The save
  // therefore gets past the writing stage, replaces the WebVTT file, and fails only at the second
  // rename.
  if (!set_immutable(dir.file("a_listJ.txt"), true)) {
    GTEST_SKIP() << "the immutable attribute cannot be set here";
  }
  const auto reply = save_vtt_files(both_files(dir.path(), "WEBVTT\n\nnew\n", "new list\n"));
  // Cleared before the checks, because an immutable file cannot be deleted and would outlast any
  // attempt to remove the folder.
  set_immutable(dir.file("a_listJ.txt"), false);
  EXPECT_EQ(reply, (nlohmann::ordered_json{{"success", false},
                                           {"error", dir.file("a.vtt") + " は保存しましたが、" + dir.file("a_listJ.txt") +
                                                         " に保存できません。ファイルを置き換えられません (権限がありません: Operation not permitted)"}}));
  // The full map shows the split result, new WebVTT text beside the old list, and also that the
  // list's unused temporary was removed.
  EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"a.vtt", "WEBVTT\n\nnew\n"},
                                                                      {"a_listJ.txt", "old list\n"}}));
}

// A save killed (SIGKILL) at any moment leaves each file whole: a child
// process saves two large documents in turn, both files each time, and is
// killed at seeded random moments. Each file then holds exactly one of the
// two texts, whatever else is in the folder is a temporary named as one (the
// kill came between its creation and its rename), and the next save removes
// those. Any moment is a valid one to kill at, so the delays decide only
// which case each round shows.
TEST(SaveVttFiles, KilledWhileSavingEachFileIsWholeAndTheNextSaveRemovesLeftovers) {
  ScratchDir dir;
  // Each text has 3 << 20, that is 3,145,728, filler bytes, so that writing takes long enough for
  // a kill to land in it. Header and filler both differ between the two versions, so a truncated
  // or mixed file equals neither.
  const auto text = [](const std::string& header, char fill) { return header + std::string(3 << 20, fill) + "\n"; };
  const std::string vtt_a = text("WEBVTT\n\nA\n", 'a');
  const std::string vtt_b = text("WEBVTT\n\nB\n", 'b');
  const std::string list_a = text("A\t", 'x');
  const std::string list_b = text("B\t", 'y');
  ASSERT_EQ(save_vtt_files(both_files(dir.path(), vtt_a, list_a)).dump(), R"({"success":true})");

  constexpr unsigned kSeed = 20240611;
  // The fixed seed makes the series of delays repeatable with the same standard library, but not
  // the moment each kill lands, which depends on scheduling.
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int> delay_microseconds(0, 150'000);
  int rounds_with_leftovers = 0;
  constexpr int kKills = 12;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1) + " (seed " + std::to_string(kSeed) + ")");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      ::close(ready[0]);
      for (unsigned turn = 0;; ++turn) {
        // Turn 0 writes the second pair, because the folder holds the first pair at the start of
        // each round. Every turn thus changes the content of both files.
        const bool second = turn % 2 == 0;
        save_vtt_files(both_files(dir.path(), second ? vtt_b : vtt_a, second ? list_b : list_a));
        // The first whole save: from here on the files are the child's too.
        if (turn == 0 && (::write(ready[1], "s", 1) != 1 || ::close(ready[1]) != 0)) ::_exit(1);
      }
    }
    ::close(ready[1]);
    char signal_byte = 0;
    // Waits for the child's first complete save, so the delay counts from a running save loop and
    // not from the fork. The parent has closed its own write end, so if the child dies early this
    // read returns 0 instead of blocking.
    const bool saved_once = ::read(ready[0], &signal_byte, 1) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_microseconds(random)));
    ::kill(saver, SIGKILL);
    int status = 0;
    ::waitpid(saver, &status, 0);
    // Checked only after the child was killed and reaped, since a failed assertion leaves the test
    // at once and would otherwise leave the endless saver running.
    ASSERT_TRUE(saved_once);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const std::string vtt = read_file(dir.file("a.vtt"));
    const std::string list = read_file(dir.file("a_listJ.txt"));
    // Plain truth checks with a short excerpt, because an equality check would print megabytes on
    // failure.
    EXPECT_TRUE(vtt == vtt_a || vtt == vtt_b) << vtt.size() << " bytes beginning " << vtt.substr(0, 10);
    EXPECT_TRUE(list == list_a || list == list_b) << list.size() << " bytes beginning " << list.substr(0, 10);
    bool leftovers = false;
    for (const auto& name : listing(dir.path())) {
      if (name == "a.vtt" || name == "a_listJ.txt") continue;
      leftovers = true;
      // Any other name must be a hidden temporary belonging to one of the two targets. That naming
      // is what lets the next save recognise leftovers.
      EXPECT_TRUE(is_temporary_name(name, "a.vtt", TemporaryStyle::hidden) ||
                  is_temporary_name(name, "a_listJ.txt", TemporaryStyle::hidden))
          << name;
    }
    if (leftovers) ++rounds_with_leftovers;

    // The parent's save must succeed despite the leftovers and clear those of both files. It also
    // puts the first pair back, which the next round starts from.
    ASSERT_EQ(save_vtt_files(both_files(dir.path(), vtt_a, list_a)).dump(), R"({"success":true})");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.vtt", "a_listJ.txt"}));
    EXPECT_EQ(read_file(dir.file("a.vtt")), vtt_a);
  }
  // The count is printed and not checked: a run in which no kill met a temporary is still valid,
  // but it shows less.
  std::printf("%d of %d kills came while a temporary was there\n", rounds_with_leftovers, kKills);
}

}  // namespace
