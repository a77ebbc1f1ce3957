#include "input/load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "decode/frame_bytes.h"
#include "input/file_read.h"
#include "reader_fixture.h"
#include "test_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::MarkedBeacon;
using testing::RecordingObserver;

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestFolder("korvel_load_"); }
  void TearDown() override { fs::remove_all(dir_); }

  // A capture of one text time frame and beacons marked by `marks`.
  std::string WriteKiss(const std::string& name, std::vector<std::uint8_t> marks) {
    std::string bytes = "\xC0\x00" "2019-02-13 10:20:30\xC0";
    for (std::uint8_t mark : marks) {
      bytes += std::string("\xC0\x00", 2);
      for (std::uint8_t b : MarkedBeacon(mark)) {
        if (b == 0xC0) bytes += "\xDB\xDC";
        else if (b == 0xDB) bytes += "\xDB\xDD";
        else bytes.push_back(static_cast<char>(b));
      }
      bytes += "\xC0";
    }
    return Write(name, bytes);
  }
  std::string WriteSatnogs(const std::string& name, std::uint8_t mark) {
    std::string hex;
    for (std::uint8_t b : MarkedBeacon(mark)) hex += ByteToHex(b);
    return Write(name, "2019-02-14 11:00:00|" + hex + "\n");
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir_;
  DecodingState decoding_;
  TextLocale locale_;
  LoadSession session_;
  RecordingObserver observer_;
};

TEST_F(LoadTest, FileListSortsIgnoringCase) {
  FileList list;
  list.Add("/d/c.kss", InputKind::kKiss);
  list.Add("/d/A.kss", InputKind::kKiss);
  list.Add("/d/b.csv", InputKind::kSatnogs);
  list.Add("/d/a.kss", InputKind::kKiss);
  std::vector<std::string> paths;
  for (const auto& e : list.Entries()) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/A.kss", "/d/a.kss", "/d/b.csv", "/d/c.kss"}));
  EXPECT_EQ(list.Entries()[2].kind, InputKind::kSatnogs) << "each entry keeps its reader";
}

TEST_F(LoadTest, KindFromExtension) {
  EXPECT_EQ(KindFromExtension("a/b.csv"), InputKind::kSatnogs);
  EXPECT_EQ(KindFromExtension("a/b.CSV"), InputKind::kSatnogs);
  EXPECT_EQ(KindFromExtension("a/b.kss"), InputKind::kKiss);
  EXPECT_EQ(KindFromExtension("a/b.csv.kss"), InputKind::kKiss);
  EXPECT_EQ(KindFromExtension("x.csv/b"), InputKind::kKiss);
  EXPECT_EQ(KindFromExtension("capture"), InputKind::kKiss);
}

TEST_F(LoadTest, ReadsAllFilesInListOrderIntoOneEmptiedStore) {
  session_.files.Add(WriteKiss("c.kss", {5}), InputKind::kKiss);
  session_.files.Add(WriteKiss("A.kss", {1, 2}), InputKind::kKiss);
  session_.files.Add(WriteSatnogs("b.csv", 3), InputKind::kSatnogs);
  decoding_.records.Append();  // a record of an earlier load
  const LoadResult result = LoadFiles(session_, decoding_, locale_, &observer_);
  ASSERT_TRUE(result.ok) << result.Message();
  ASSERT_EQ(decoding_.records.RecordCount(), 4);
  const std::uint8_t marks[] = {1, 2, 3, 5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(decoding_.records.At(i + 1).Value[0], (0x1C00 + marks[i]) / 1000.0) << i;
  }
  EXPECT_EQ(decoding_.records.At(3).RxTime, "2019-02-14 11:00:00");
  EXPECT_EQ(session_.current_file, (dir_ / "c.kss").string());
  EXPECT_EQ(observer_.events, (std::vector<std::string>{
                                  "start " + (dir_ / "A.kss").string(), "done kiss",
                                  "start " + (dir_ / "b.csv").string(), "done satnogs",
                                  "start " + (dir_ / "c.kss").string(), "done kiss"}));
  EXPECT_EQ(session_.counters.files, 3u);
  EXPECT_EQ(session_.counters.beacons, 4u);
}

TEST_F(LoadTest, AFileThatCannotBeReadEndsTheLoadThere) {
  session_.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  session_.files.Add((dir_ / "b.kss").string(), InputKind::kKiss);  // missing
  session_.files.Add(WriteKiss("c.kss", {3}), InputKind::kKiss);
  const LoadResult result = LoadFiles(session_, decoding_, locale_, &observer_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failed_path, (dir_ / "b.kss").string());
  EXPECT_EQ(result.Message(), (dir_ / "b.kss").string() + " could not be read: No such file or directory");
  EXPECT_EQ(session_.current_file, (dir_ / "b.kss").string());
  EXPECT_EQ(decoding_.records.RecordCount(), 1) << "records read before the failure stay";
}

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
  const LoadResult result = LoadFiles(session_, decoding_, locale_, &observer);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(decoding_.records.RecordCount(), 1);
  EXPECT_EQ(observer.events.size(), 2u);
}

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
    observer.stop_at_bytes_read = true;
    session_.files.Clear();
    session_.files.Add(path, kind);
    const LoadResult result = LoadFiles(session_, decoding_, locale_, &observer);
    EXPECT_FALSE(result.ok) << path;
    EXPECT_TRUE(result.stopped) << path;
    EXPECT_EQ(observer.bytes_read.size(), 1u) << path;
    EXPECT_EQ(observer.events, std::vector<std::string>{"start " + path});
    EXPECT_EQ(decoding_.records.RecordCount(), 0) << path;
  }
}

TEST_F(LoadTest, AFileLargerThanMemoryEndsTheLoadThere) {
  // Sparse: its size costs no disk, and the reader must not try to hold it.
  const std::string huge = Write("b.csv", "");
  fs::resize_file(huge, PhysicalMemoryBytes() + 1);
  session_.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  session_.files.Add(huge, InputKind::kSatnogs);
  const LoadResult result = LoadFiles(session_, decoding_, locale_, nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.Message(), huge + " could not be read: not enough memory for this file");
  EXPECT_EQ(decoding_.records.RecordCount(), 1) << "records read before stay";
}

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
  const LoadResult result = LoadFiles(session_, decoding_, locale_, &observer);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.Message(), (dir_ / "b.csv").string() + " could not be read: not enough memory for this file");
  EXPECT_EQ(decoding_.records.RecordCount(), 1);
  EXPECT_EQ(observer.files, 2) << "the load ends at the file";
}

TEST_F(LoadTest, TheReadersWarningsReachTheResult) {
  const std::string utf16 = Write("a.csv", std::string("\xFF\xFE" "2\0" "0\0" "1\0" "9\0" "\n\0", 12));
  const std::string text = Write("c.csv", "hello\n");
  session_.files.Add(utf16, InputKind::kSatnogs);
  session_.files.Add(WriteSatnogs("b.csv", 2), InputKind::kSatnogs);
  session_.files.Add(text, InputKind::kSatnogs);
  const LoadResult result = LoadFiles(session_, decoding_, locale_, nullptr);
  EXPECT_TRUE(result.ok) << "a load with warnings went through";
  EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                 "no line of " + utf16 + " looks like a SatNOGS export line",
                                 "no line of " + text + " looks like a SatNOGS export line"}));
  EXPECT_EQ(decoding_.records.RecordCount(), 1);
  // A new load starts without the old warnings.
  session_.files.Clear();
  session_.files.Add(WriteSatnogs("b.csv", 2), InputKind::kSatnogs);
  EXPECT_TRUE(LoadFiles(session_, decoding_, locale_, nullptr).warnings.empty());
}

TEST_F(LoadTest, AFolderIsNoInput) {
  session_.files.Add(dir_.string(), InputKind::kSatnogs);
  const LoadResult result = LoadFiles(session_, decoding_, locale_, nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "Is a directory");
}

TEST_F(LoadTest, LogIsBuiltOnlyWhenWanted) {
  session_.files.Add(WriteKiss("a.kss", {1}), InputKind::kKiss);
  session_.keep_log = false;
  ASSERT_TRUE(LoadFiles(session_, decoding_, locale_, nullptr).ok);
  EXPECT_TRUE(session_.log.empty());
  session_.keep_log = true;
  ASSERT_TRUE(LoadFiles(session_, decoding_, locale_, nullptr).ok);
  EXPECT_NE(session_.log.find("75 | "), std::string::npos);
  EXPECT_EQ(decoding_.records.RecordCount(), 1);
}

TEST_F(LoadTest, InputFilesAreNeverChanged) {
  const std::string kiss = WriteKiss("a.kss", {1, 2});
  const std::string csv = Write("b.csv", "2019-02-14 11:00:00|00\n2019-02-14 11:00:01|01\n");
  fs::permissions(kiss, fs::perms::owner_read);
  fs::permissions(csv, fs::perms::owner_read);
  const auto kiss_size = fs::file_size(kiss);
  const auto csv_time = fs::last_write_time(csv);
  session_.files.Add(kiss, InputKind::kKiss);
  session_.files.Add(csv, InputKind::kSatnogs);
  EXPECT_TRUE(LoadFiles(session_, decoding_, locale_, nullptr).ok);
  EXPECT_EQ(fs::file_size(kiss), kiss_size);
  EXPECT_EQ(fs::file_size(csv), 46u) << "LF line ends stay LF";
  EXPECT_EQ(fs::last_write_time(csv), csv_time);
}

}  // namespace
}  // namespace korvel
