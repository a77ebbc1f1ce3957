/*
 * Tests for loading capture files: how FileList orders its entries, how KindFromExtension picks a
 * reader, and how LoadFiles reads every listed file into one DecodingState while reporting to an
 * observer. The LoadTest fixture writes KISS captures and SatNOGS export lines into a fresh folder
 * for each test and removes that folder afterwards. Most tests fill session_.files, call LoadFiles
 * with decoding_ and an observer, then check the LoadResult, the record store, the session's
 * counters and log, and the events the observer recorded. The loads are expected to end at a
 * failed read, a stop request or an allocation failure.
 */
#include "input/load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "decode/frame_bytes.h"
#include "input/file_read.h"
#include "reader_fixture.h"
#include "support/whole_file.h"
#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::LoadSession;
using testing::MarkedBeacon;
using testing::RecordingObserver;

// decoding_ is reused by every load in a test; the expectations rely on each LoadFiles call
// emptying its store first.
class LoadTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, so files of the same name never collide between tests.
  void SetUp() override { dir_ = testing::FreshTestFolder("korvel_load_"); }
  void TearDown() override { fs::remove_all(dir_); }

  // A capture of one text time frame and beacons marked by `marks`.
  std::string WriteKiss(const std::string& name, std::vector<std::uint8_t> marks) {
    // TimeFrame is 22 bytes: FEND, command 0, the 19-character time and FEND. It comes first so
    // that it precedes every beacon frame in the capture.
    std::string bytes(TimeFrame());
    for (std::uint8_t mark : marks) {
      // The explicit length 2 is needed because a plain literal would end at its embedded NUL and
      // drop the command byte.
      bytes += std::string("\xC0\x00", 2);
      for (std::uint8_t b : MarkedBeacon(mark)) {
        // KISS escaping: a beacon byte equal to FEND (0xC0) or FESC (0xDB) would otherwise end the
        // frame early or start an escape.
        if (b == 0xC0) bytes += "\xDB\xDC";
        else if (b == 0xDB) bytes += "\xDB\xDD";
        else bytes.push_back(static_cast<char>(b));
      }
      // The closing FEND ends this beacon's frame; the next one opens with its own FEND.
      bytes += "\xC0";
    }
    // Returns the full path string, which is also the form LoadFiles reports in events and
    // messages.
    return Write(name, bytes);
  }
  // A text frame with the reception time.
  static std::string_view TimeFrame() { return {"\xC0\x00" "2019-02-13 10:20:30\xC0", 22}; }
  // One export line ending in LF, as the SatNOGS reader expects one frame per line.
  std::string WriteSatnogs(const std::string& name, std::uint8_t mark) {
    return Write(name, ExportLine("2019-02-14 11:00:00", mark) + "\n");
  }
  // The form of an export line: time, '|', then the beacon bytes as hex text.
  static std::string ExportLine(const std::string& time, std::uint8_t mark) {
    std::string line = time + "|";
    for (std::uint8_t b : MarkedBeacon(mark)) line += ByteToHex(b);
    return line;
  }
  // Binary mode keeps CR, NUL and high bytes as given. An existing file of that name is truncated,
  // and the temporary stream closes at the end of the statement, so the file is complete once the
  // path is returned.
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Created by SetUp and removed with its contents by TearDown.
  fs::path dir_;
  DecodingState decoding_;
  // Holds the file list, current_file, counters, the packet log and keep_log that LoadFiles reads
  // and updates.
  LoadSession session_;
  // Collects "start", "done", "progress" and bytes-read reports as text, for comparing call order.
  RecordingObserver observer_;
};

// "A.kss" and "a.kss" are equal when case is ignored, so they keep their insertion order: adding
// c, A, b, a gives A, a, b, c.
TEST_F(LoadTest, FileListSortsIgnoringCase) {
  FileList list;
  list.Add("/d/c.kss", InputKind::kKiss);
  list.Add("/d/A.kss", InputKind::kKiss);
  list.Add("/d/b.csv", InputKind::kSatnogs);
  list.Add("/d/a.kss", InputKind::kKiss);
  std::vector<std::string> paths;
  for (const auto& e : list.Entries()) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/A.kss", "/d/a.kss", "/d/b.csv", "/d/c.kss"}));
  // Sorting moves the whole entry, so b.csv keeps kSatnogs at index 2.
  EXPECT_EQ(list.Entries()[2].kind, InputKind::kSatnogs) << "each entry keeps its reader";
  // Entries added after Entries() was read are still sorted in: 0 goes first and z last, which
  // pushes a from index 1 to index 2.
  list.Add("/d/0.kss", InputKind::kKiss);  // after the list was read
  list.Add("/d/z.kss", InputKind::kKiss);
  EXPECT_EQ(list.Entries().front().path, "/d/0.kss");
  EXPECT_EQ(list.Entries().back().path, "/d/z.kss");
  EXPECT_EQ(list.Entries()[2].path, "/d/a.kss");

  // Many equal names keep the order they came in.
  FileList equal;
  // Forty names that are equal ignoring case are interleaved with the digit names 9 down to 0.
  // Case alternates every entry and kind every third, so any reordering among the equal names
  // changes the six-entry pattern.
  for (int i = 0; i < 40; ++i) {
    equal.Add(i % 2 == 0 ? "/e/same.kss" : "/e/SAME.kss", i % 3 == 0 ? InputKind::kSatnogs : InputKind::kKiss);
    equal.Add("/e/" + std::to_string(9 - i % 10) + ".kss", InputKind::kKiss);
  }
  std::vector<std::string> same;
  for (const auto& e : equal.Entries()) {
    // Only the same/SAME entries start with "/e/s" or "/e/S". The " csv" suffix encodes the kind,
    // so the check covers both the path and its reader.
    if (e.path.starts_with("/e/s") || e.path.starts_with("/e/S")) same.push_back(e.path + (e.kind == InputKind::kSatnogs ? " csv" : ""));
  }
  ASSERT_EQ(same.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(same[static_cast<std::size_t>(i)],
              std::string(i % 2 == 0 ? "/e/same.kss" : "/e/SAME.kss") + (i % 3 == 0 ? " csv" : "")) << i;
  }
}

// The order is that of the files, not of the way their names were typed:
// "./b.kss" is b, after a.
TEST_F(LoadTest, FileListSortsByTheAbsolutePath) {
  // Relative names are resolved against the current folder, so the test moves into dir_ and moves
  // back before checking.
  const fs::path here = fs::current_path();
  fs::current_path(dir_);
  FileList list;
  list.Add("./b.kss", InputKind::kKiss);
  list.Add("a.kss", InputKind::kKiss);
  list.Add((dir_ / "C.kss").string(), InputKind::kKiss);
  // "sub/../0.kss" resolves to dir_/0.kss and sorts first, although its text begins with "s".
  list.Add("sub/../0.kss", InputKind::kKiss);
  // Names the text alone would put elsewhere: "x/./h" before "x/g", "d//e"
  // before "d/a", "zz/../e" and ".../zz/../ab" last.
  list.Add("x/./h.kss", InputKind::kKiss);
  list.Add("x/g.kss", InputKind::kKiss);
  list.Add("d//e.kss", InputKind::kKiss);
  list.Add("d/a.kss", InputKind::kKiss);
  list.Add("zz/../e.kss", InputKind::kKiss);
  // The absolute path also resolves through "zz/..", giving dir_/ab.kss, which falls between a and
  // b.
  list.Add((dir_ / "zz/../ab.kss").string(), InputKind::kKiss);
  fs::current_path(here);
  std::vector<std::string> paths;
  for (const auto& e : list.Entries()) paths.push_back(e.path);
  // Resolved order: 0, a, ab, b, C (case ignored), d/a, d/e, e, x/g, x/h. The stored paths keep
  // the text they were given.
  EXPECT_EQ(paths, (std::vector<std::string>{"sub/../0.kss", "a.kss", (dir_ / "zz/../ab.kss").string(), "./b.kss",
                                             (dir_ / "C.kss").string(), "d/a.kss", "d//e.kss", "zz/../e.kss",
                                             "x/g.kss", "x/./h.kss"}))
      << "the names stay as given, for the messages";
}

// Only a final ".csv" extension, in any case, selects the SatNOGS reader. An earlier ".csv", one
// in a folder name, or no extension at all selects KISS.
TEST_F(LoadTest, KindFromExtension) {
  EXPECT_EQ(KindFromExtension("a/b.csv"), InputKind::kSatnogs);
  EXPECT_EQ(KindFromExtension("a/b.CSV"), InputKind::kSatnogs);
  EXPECT_EQ(KindFromExtension("a/b.kss"), InputKind::kKiss);
  EXPECT_EQ(KindFromExtension("a/b.csv.kss"), InputKind::kKiss);
  EXPECT_EQ(KindFromExtension("x.csv/b"), InputKind::kKiss);
  EXPECT_EQ(KindFromExtension("capture"), InputKind::kKiss);
}

// Added as c, A, b but read as A, b, c: the records come in list order, A's marks 1 and 2, then
// b's 3, then c's 5.
TEST_F(LoadTest, ReadsAllFilesInListOrderIntoOneEmptiedStore) {
  session_.files.Add(WriteKiss("c.kss", {5}), InputKind::kKiss);
  session_.files.Add(WriteKiss("A.kss", {1, 2}), InputKind::kKiss);
  session_.files.Add(WriteSatnogs("b.csv", 3), InputKind::kSatnogs);
  // This earlier record must be gone afterwards (4 records, not 5), so LoadFiles empties the store
  // before reading.
  decoding_.records.Append(TelemetryRecord{});  // a record of an earlier load
  const LoadResult result = LoadFiles(session_, decoding_, &observer_);
  ASSERT_TRUE(result.ok) << result.Message();
  ASSERT_EQ(decoding_.records.RecordCount(), 4);
  const std::uint8_t marks[] = {1, 2, 3, 5};
  for (int i = 0; i < 4; ++i) {
    // Channel 0 carries the mark as (0x1C00 + mark) / 1000, so mark 5 gives 7173 / 1000 = 7.173.
    EXPECT_EQ(decoding_.records.At(i + 1).Value[0], (0x1C00 + marks[i]) / 1000.0) << i;
  }
  // Record 3 comes from b.csv and takes the time written in its export line.
  EXPECT_EQ(decoding_.records.At(3).RxTime, "2019-02-14 11:00:00");
  // current_file names the last file read, which is c.kss after sorting.
  EXPECT_EQ(session_.current_file, (dir_ / "c.kss").string());
  EXPECT_EQ(observer_.events, (std::vector<std::string>{
                                  "start " + (dir_ / "A.kss").string(), "done kiss",
                                  "start " + (dir_ / "b.csv").string(), "done satnogs",
                                  "start " + (dir_ / "c.kss").string(), "done kiss"}));
  EXPECT_EQ(session_.counters.files, 3u);
  EXPECT_EQ(session_.counters.beacons, 4u);
}

// a.kss is read, missing b.kss stops the load, and c.kss is never started.
TEST_F(LoadTest, AFileThatCannotBeReadEndsTheLoadThere) {
  session_.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  session_.files.Add((dir_ / "b.kss").string(), InputKind::kKiss);  // missing
  session_.files.Add(WriteKiss("c.kss", {3}), InputKind::kKiss);
  const LoadResult result = LoadFiles(session_, decoding_, &observer_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failed_path, (dir_ / "b.kss").string());
  // The message is the path, " could not be read: " and the system's error text.
  EXPECT_EQ(result.Message(), (dir_ / "b.kss").string() + " could not be read: No such file or directory");
  EXPECT_EQ(session_.current_file, (dir_ / "b.kss").string());
  EXPECT_EQ(decoding_.records.RecordCount(), 1) << "records read before the failure stay";

  // A small file whose read fails (it opens, and its size is 0) among
  // others read ahead: the failure is said at it, not read as empty.
  LoadSession again;
  again.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  again.files.Add("/proc/self/mem", InputKind::kKiss);
  again.files.Add(WriteKiss("c.kss", {3}), InputKind::kKiss);
  const LoadResult failed = LoadFiles(again, decoding_, &observer_);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.Message(), "/proc/self/mem could not be read: Input/output error");
}

// The observer asks for a stop once the first file is done. LoadFiles checks StopRequested before
// starting the next file, so only a.kss's start and done events appear.
TEST_F(LoadTest, AStopRequestEndsTheLoadBeforeTheNextFile) {
  class StopAfterFirstFile : public RecordingObserver {
   public:
    void FileDone(InputKind kind) override {
      RecordingObserver::FileDone(kind);
      stop = true;
    }
    bool StopRequested() const override { return stop; }
    bool stop = false;
  } observer;
  session_.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  session_.files.Add(WriteKiss("b.kss", {2}), InputKind::kKiss);
  const LoadResult result = LoadFiles(session_, decoding_, &observer);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(decoding_.records.RecordCount(), 1);
  EXPECT_EQ(observer.events.size(), 2u);
}

// Each file is alone in its load, so only a stop check made during the read itself can end it. The
// KISS file is one 3,000,000-byte frame; the export is 20,000 lines of about 168 bytes.
TEST_F(LoadTest, AStopDuringAReadEndsTheLoadAsStopped) {
  // Both files of several megabytes; each is the last of its load, where
  // no check before a next file would notice the stop.
  std::string csv;
  for (int i = 0; i < 20000; ++i) {
    csv += "2019-02-14 11:00:00|" + std::string(i % 2 == 0 ? 148 : 146, 'A') + "\n";
  }
  const std::string kiss = Write("a.kss", "\xC0\x00" + std::string(3'000'000, 'A') + "\xC0");
  for (const auto& [path, kind] : {std::pair{kiss, InputKind::kKiss},
                                   std::pair{Write("b.csv", csv), InputKind::kSatnogs}}) {
    RecordingObserver observer;
    // With this set, the first bytes-read report asks for a stop: one report, no FileDone event
    // and no records.
    observer.stop_at_bytes_read = true;
    // decoding_ and session_ carry over between the two cases, so the list is rebuilt for each.
    session_.files.Clear();
    session_.files.Add(path, kind);
    const LoadResult result = LoadFiles(session_, decoding_, &observer);
    EXPECT_FALSE(result.ok) << path;
    EXPECT_TRUE(result.stopped) << path;
    EXPECT_EQ(observer.bytes_read.size(), 1u) << path;
    EXPECT_EQ(observer.events, std::vector<std::string>{"start " + path});
    EXPECT_EQ(decoding_.records.RecordCount(), 0) << path;
  }
}

// Extending an empty file gives zeros with no line end, so the only line is larger than physical
// memory. The reader must refuse once the line passes 16777216 bytes (16 MiB) instead of trying to
// hold it.
TEST_F(LoadTest, AFileOfOneHugeLineEndsTheLoadThere) {
  // Sparse: its size costs no disk, and the reader must not try to hold it:
  // no line of it ends before the file does.
  const std::string huge = Write("b.csv", "");
  fs::resize_file(huge, PhysicalMemoryBytes() + 1);
  session_.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  session_.files.Add(huge, InputKind::kSatnogs);
  // A null observer is allowed; the load then reports to no one.
  const LoadResult result = LoadFiles(session_, decoding_, nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.Message(),
            huge + " could not be read: a line longer than 16777216 bytes: no SatNOGS export line is that long");
  EXPECT_EQ(decoding_.records.RecordCount(), 1) << "records read before stay";
}

// std::bad_alloc thrown from the second file's BytesRead stands in for an allocation failure
// inside the read. It becomes a failure at that file, not a stop, and c.kss is never started.
TEST_F(LoadTest, AnAllocationFailureDuringAReadEndsTheLoadThere) {
  // Stands in for an allocation inside the read that finds no memory left.
  class OutOfMemoryInSecondFile : public RecordingObserver {
   public:
    void FileStarting(const std::string& path, InputKind kind) override {
      RecordingObserver::FileStarting(path, kind);
      ++files;
    }
    void BytesRead(std::uint64_t) override {
      if (files == 2) throw std::bad_alloc();
    }
    int files = 0;
  } observer;
  session_.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  session_.files.Add(WriteSatnogs("b.csv", 2), InputKind::kSatnogs);
  session_.files.Add(WriteKiss("c.kss", {3}), InputKind::kKiss);
  const LoadResult result = LoadFiles(session_, decoding_, &observer);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.Message(), (dir_ / "b.csv").string() + " could not be read: not enough memory for this file");
  EXPECT_EQ(decoding_.records.RecordCount(), 1);
  EXPECT_EQ(observer.files, 2) << "the load ends at the file";
}

TEST_F(LoadTest, TheReadersWarningsReachTheResult) {
  // FF FE, then "2019\n" as UTF-16LE: 12 bytes. The explicit length keeps the embedded NULs.
  const std::string utf16 = Write("a.csv", std::string("\xFF\xFE" "2\0" "0\0" "1\0" "9\0" "\n\0", 12));
  const std::string text = Write("c.csv", "hello\n");
  session_.files.Add(utf16, InputKind::kSatnogs);
  session_.files.Add(WriteSatnogs("b.csv", 2), InputKind::kSatnogs);
  session_.files.Add(text, InputKind::kSatnogs);
  const LoadResult result = LoadFiles(session_, decoding_, nullptr);
  // Files with no line that looks like an export line give warnings, in list order, without
  // failing the load; only b.csv adds a record.
  EXPECT_TRUE(result.ok) << "a load with warnings went through";
  EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                 "no line of " + utf16 + " looks like a SatNOGS export line",
                                 "no line of " + text + " looks like a SatNOGS export line"}));
  EXPECT_EQ(decoding_.records.RecordCount(), 1);
  // A new load starts without the old warnings.
  session_.files.Clear();
  session_.files.Add(WriteSatnogs("b.csv", 2), InputKind::kSatnogs);
  // Warnings belong to a single load and are not carried into the next.
  EXPECT_TRUE(LoadFiles(session_, decoding_, nullptr).warnings.empty());
}

// A folder opens but cannot be read as a file; reason holds the system's "Is a directory" text.
TEST_F(LoadTest, AFolderIsNoInput) {
  session_.files.Add(dir_.string(), InputKind::kSatnogs);
  const LoadResult result = LoadFiles(session_, decoding_, nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "Is a directory");
}

// The capture holds a time frame, beacon 1, a 2.5 MB frame of 'A' and beacon 2. Only beacon 1 lies
// in the first piece read, so a stop at the first report keeps 1 record.
TEST_F(LoadTest, ReportsEveryReadAndStopsAtOnce) {
  // Each file takes several reads: a capture of a beacon, 2.5 MB of another
  // frame and a beacon; an export of 3.4 MB.
  std::string capture(TimeFrame());
  const auto add_beacon = [&](std::uint8_t mark) {
    capture += std::string("\xC0\x00", 2);
    for (std::uint8_t b : MarkedBeacon(mark)) capture.push_back(static_cast<char>(b));
    capture += "\xC0";
  };
  add_beacon(1);
  capture += std::string("\xC0\x00", 2) + std::string(2'500'000, 'A') + "\xC0";
  add_beacon(2);
  std::string csv;
  // The mark is cast to 8 bits, so it wraps every 256 lines; all 20,000 lines still give records.
  for (int i = 0; i < 20000; ++i) csv += ExportLine("2019-02-13 10:00:10", static_cast<std::uint8_t>(i)) + "\n";
  struct Case {
    std::string path;
    InputKind kind;
    std::uint64_t size;
    int records;          // after the whole read
    int records_stopped;  // after a stop at the first report
  };
  const Case cases[] = {
      {Write("long.kss", capture), InputKind::kKiss, capture.size(), 2, 1},  // the first piece's beacon
      {Write("large.csv", csv), InputKind::kSatnogs, csv.size(), 20000, 0},
  };
  for (const Case& c : cases) {
    session_.files.Clear();
    session_.files.Add(c.path, c.kind);
    session_.log.Clear();
    RecordingObserver observer;
    LoadResult result = LoadFiles(session_, decoding_, &observer);
    ASSERT_TRUE(result.ok) << c.path;
    const std::vector<std::uint64_t>& bytes = observer.bytes_read;
    ASSERT_GE(bytes.size(), 3u) << c.path;
    // adjacent_find with greater_equal finds the first pair where a value is not below the next.
    // None found means the reported byte counts strictly increase, and the last must equal the
    // file size.
    EXPECT_TRUE(std::adjacent_find(bytes.begin(), bytes.end(), std::greater_equal<>()) == bytes.end());
    EXPECT_EQ(bytes.back(), c.size) << c.path;
    EXPECT_EQ(decoding_.records.RecordCount(), c.records) << c.path;

    RecordingObserver stopping;
    stopping.stop_at_bytes_read = true;
    session_.log.Clear();
    result = LoadFiles(session_, decoding_, &stopping);
    EXPECT_TRUE(result.stopped) << c.path;
    EXPECT_FALSE(result.ok) << c.path;
    EXPECT_EQ(stopping.bytes_read.size(), 1u) << "no read after the stop: " << c.path;
    EXPECT_EQ(decoding_.records.RecordCount(), c.records_stopped) << c.path;
    EXPECT_EQ(stopping.events, std::vector<std::string>{"start " + c.path}) << "no end-of-file steps";
    // Nothing of an export is logged when the stop comes during its read, which means its lines
    // are not walked until the whole file is in.
    if (c.kind == InputKind::kSatnogs) {
      EXPECT_TRUE(session_.log.Empty()) << "nothing of a file read whole";
    }
  }
}

// Progress is counted down from the last line of the file, so 250 lines report 200, then 100.
TEST_F(LoadTest, ReportsTheSatnogsWalkEveryHundredLines) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += ExportLine("2019-02-13 10:00:00", static_cast<std::uint8_t>(i)) + "\n";
  const std::string path = Write("walk.csv", text);
  session_.files.Add(path, InputKind::kSatnogs);
  ASSERT_TRUE(LoadFiles(session_, decoding_, &observer_).ok);
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"start " + path, "progress 200", "progress 100",
                                                        "done satnogs"}));

  // A stop at a progress point ends the walk there, also in the last file.
  class StopAtTwoHundred : public RecordingObserver {
   public:
    void WalkProgress(std::size_t position) override {
      RecordingObserver::WalkProgress(position);
      stop_requested = position == 200;
    }
  } observer;
  const LoadResult result = LoadFiles(session_, decoding_, &observer);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(decoding_.records.RecordCount(), 50) << "lines 250 to 201";
  EXPECT_EQ(observer.events, (std::vector<std::string>{"start " + path, "progress 200"}));
}

// The stop is asked for inside FileStarting of the second file. b.kss is empty and gives no
// bytes-read report, so the loader must check right after FileStarting.
TEST_F(LoadTest, AStopAskedForWhileAFileStartsEndsTheLoadBeforeItIsRead) {
  class StopAtStart : public RecordingObserver {
   public:
    void FileStarting(const std::string& path, InputKind kind) override {
      RecordingObserver::FileStarting(path, kind);
      stop_requested = ++started == 2;
    }
    int started = 0;
  } observer;
  session_.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  session_.files.Add(Write("b.kss", ""), InputKind::kKiss);  // the last file, read in no piece
  const LoadResult result = LoadFiles(session_, decoding_, &observer);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(observer.events, (std::vector<std::string>{"start " + (dir_ / "a.kss").string(), "done kiss",
                                                       "start " + (dir_ / "b.kss").string()}));
}

// For both readers, a missing path and a folder each fail before anything is logged or counted.
// The only event is "start", with no FileDone.
TEST_F(LoadTest, AFileThatCannotBeReadLeavesNoTrace) {
  for (const InputKind kind : {InputKind::kKiss, InputKind::kSatnogs}) {
    for (const std::string& path : {(dir_ / "missing").string(), dir_.string()}) {
      RecordingObserver observer;
      session_.files.Clear();
      session_.files.Add(path, kind);
      session_.log.Clear();
      const LoadResult result = LoadFiles(session_, decoding_, &observer);
      EXPECT_FALSE(result.ok) << path;
      EXPECT_FALSE(result.stopped) << path;
      EXPECT_EQ(result.reason, path == dir_.string() ? "Is a directory" : "No such file or directory");
      EXPECT_TRUE(session_.log.Empty()) << path;
      EXPECT_EQ(observer.events, std::vector<std::string>{"start " + path}) << "no end-of-file steps";
      EXPECT_EQ(session_.counters.files, 0u);
    }
  }
}

// The text in UTF-16, as some tools save a CSV.
std::string Utf16(const std::string& text, bool little_endian) {
  std::string out;
  for (char c : text) {
    // Each character becomes two bytes, with a NUL after it for little-endian or before it for
    // big-endian. This gives UTF-16 only for ASCII, which is all these export lines contain.
    if (little_endian) out += {c, '\0'};
    else out += {'\0', c};
  }
  return out;
}

TEST_F(LoadTest, ExportsInOtherEncodingsLoadOrWarn) {
  // The newest line comes first, as in an export. It ends up as the last record, since the walk
  // runs from the file's end.
  const std::string L0 = ExportLine("2019-02-13 10:00:30", 3);  // newest
  const std::string L1 = ExportLine("2019-02-13 10:00:20", 2);
  const std::string L2 = ExportLine("2019-02-13 10:00:10", 1);
  // CR LF line ends; one case below uses CR alone.
  const std::string export_text = L0 + "\r\n" + L1 + "\r\n" + L2 + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int records;
    bool warns;
  };
  const Case cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + export_text, 3, false},
      {"CR line ends", L0 + "\r" + L1 + "\r" + L2 + "\r", 3, false},
      {"UTF-16LE with a byte-order mark", "\xFF\xFE" + Utf16(export_text, true), 0, true},
      {"UTF-16BE with a byte-order mark", "\xFE\xFF" + Utf16(export_text, false), 0, true},
      {"UTF-16LE without a mark", Utf16(export_text, true), 0, true},
      {"not an export at all", "time;Battery Voltage;\r\n1;2;\r\n", 0, true},
      {"blank lines only", "\n\n", 0, true},
      {"only other satellites' frames", "2019-02-13 10:00:10|0011AA\n2019-02-13 10:00:00|01\n", 0, false},
      {"a header line, then frames", "timestamp|frame\n" + L0 + "\n", 1, false},
      {"empty", "", 0, false},
      {"a byte-order mark alone", "\xEF\xBB\xBF", 0, false},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same export.csv, so the warning text always names the same path.
    const std::string path = Write("export.csv", c.bytes);
    session_.files.Clear();
    session_.files.Add(path, InputKind::kSatnogs);
    const LoadResult result = LoadFiles(session_, decoding_, nullptr);
    ASSERT_TRUE(result.ok) << c.what;
    ASSERT_EQ(decoding_.records.RecordCount(), c.records) << c.what;
    // With three records, record 3 is L0, the file's first line, holding mark 3 and its time.
    if (c.records == 3) {
      // The first line of the file is the newest record, with all its data.
      EXPECT_EQ(decoding_.records.At(3).RxTime, "2019-02-13 10:00:30") << c.what;
      EXPECT_EQ(decoding_.records.At(3).Value[0], (0x1C00 + 3) / 1000.0) << c.what;
    }
    // Lines from other satellites, a header line, an empty file and a byte-order mark alone give
    // no warning; UTF-16 text, non-export text and blank lines warn.
    const std::vector<std::string> warnings =
        c.warns ? std::vector<std::string>{"no line of " + path + " looks like a SatNOGS export line"}
                : std::vector<std::string>{};
    EXPECT_EQ(result.warnings, warnings) << c.what;
  }
}

// With keep_log false the log allocates no block at all.
TEST_F(LoadTest, LogIsBuiltOnlyWhenWanted) {
  session_.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  session_.keep_log = false;
  ASSERT_TRUE(LoadFiles(session_, decoding_, nullptr).ok);
  EXPECT_TRUE(session_.log.Empty());
  EXPECT_EQ(session_.log.Blocks(), 0u) << "nothing allocated for it";
  session_.keep_log = true;
  ASSERT_TRUE(LoadFiles(session_, decoding_, nullptr).ok);
  // The same load with keep_log set fills the log, and the store still holds just the one record.
  EXPECT_NE(session_.log.Text().find("75 | "), std::string::npos);
  EXPECT_EQ(decoding_.records.RecordCount(), 1);
}

// Read-only permissions mean a write attempt would fail. The sizes and the modification time must
// be unchanged after the load.
TEST_F(LoadTest, InputFilesAreNeverChanged) {
  const std::string kiss = WriteKiss("a.kss", {1, 2});
  const std::string csv = Write("b.csv", "2019-02-14 11:00:00|00\n2019-02-14 11:00:01|01\n");
  fs::permissions(kiss, fs::perms::owner_read);
  fs::permissions(csv, fs::perms::owner_read);
  const auto kiss_size = fs::file_size(kiss);
  const auto csv_time = fs::last_write_time(csv);
  session_.files.Add(kiss, InputKind::kKiss);
  session_.files.Add(csv, InputKind::kSatnogs);
  EXPECT_TRUE(LoadFiles(session_, decoding_, nullptr).ok);
  EXPECT_EQ(fs::file_size(kiss), kiss_size);
  // Two lines of 23 bytes each (19-character time, '|', two hex digits, LF) make 46 bytes.
  EXPECT_EQ(fs::file_size(csv), 46u) << "LF line ends stay LF";
  EXPECT_EQ(fs::last_write_time(csv), csv_time);
}


// A streamed load hands every record to the output in the order the store
// would hold them, keeps none, and its log pieces and the rest make the
// kept log's text, on a log of several mebibytes.
TEST_F(LoadTest, AStreamedLoadHandsOverWhatAKeptLoadHolds) {
  // 15,000 beacons from the capture plus 3,000 export lines give the 18,000 records compared
  // below.
  std::vector<std::uint8_t> marks;
  for (int i = 0; i < 15000; ++i) marks.push_back(static_cast<std::uint8_t>(i));
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += ExportLine("2019-02-14 11:00:00", static_cast<std::uint8_t>(i)) + "\r\n";
  const std::string kiss = WriteKiss("a.kss", marks);
  const std::string satnogs = Write("b.csv", lines);

  session_.files.Add(kiss, InputKind::kKiss);
  session_.files.Add(satnogs, InputKind::kSatnogs);
  // The kept load, through the session, gives the store and log text the streamed load must match.
  ASSERT_TRUE(LoadFiles(session_, decoding_, nullptr).ok);

  // The batch tool's shape: a log listener that streams, a record listener
  // that keeps nothing in a store.
  struct Collected : RecordListener {
    void Record(const TelemetryRecord& record) override { records.push_back(record); }
    std::vector<TelemetryRecord> records;
  } streamed;
  std::string text;
  int pieces = 0;
  PacketLog log;
  // Each piece handed out is appended and counted. Whatever the log still holds after the load is
  // appended once the load has ended.
  PacketLogListener streamed_log(log, [&](std::string_view piece) {
    text.append(piece);
    ++pieces;
    return true;
  });
  LoadCounters counters;
  std::string rx_time;
  // The dispatcher updates these counters and this reception time in place of a session's.
  FrameDispatcher dispatcher(counters, rx_time);
  BeaconDecoder decoder;
  dispatcher.AddListener(streamed_log);
  dispatcher.AddListener(decoder);
  decoder.AddListener(streamed);
  FileList files;
  files.Add(kiss, InputKind::kKiss);
  files.Add(satnogs, InputKind::kSatnogs);
  // This overload reads the entries through the given dispatcher and fills no DecodingState.
  ASSERT_TRUE(LoadFiles(files.Entries(), dispatcher, nullptr).ok);
  EXPECT_GT(pieces, 1) << "the log went out during the load";
  text += log.Text();
  EXPECT_EQ(text, session_.log.Text());
  ASSERT_EQ(streamed.records.size(), 18000u);
  for (int i = 1; i <= 18000; ++i) {
    const TelemetryRecord& kept = decoding_.records.At(i);
    const TelemetryRecord& handed = streamed.records[static_cast<std::size_t>(i - 1)];
    // Records are compared by their channel bytes and reception time, in store order against
    // arrival order.
    ASSERT_EQ(handed.Value.bytes, kept.Value.bytes) << i;
    ASSERT_EQ(handed.RxTime.view(), kept.RxTime.view()) << i;
  }
}

}  // namespace
}  // namespace korvel
