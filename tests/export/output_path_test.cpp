/*
 * Tests how the path of an export file is derived from an input path. The last extension of the
 * file name is replaced, or one is added. A name that would equal the input, or another input of
 * the same load, gets "_decoded" and then a counter. Inputs are compared as files, so a "./" or a
 * symbolic link to the same file still counts as taken. The path helpers ReplaceExtension,
 * FileNameOf and FolderOf are checked as well.
 */
#include "export/output_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "export/file_identity.h"
#include "test_folder.h"

namespace korvel {
namespace {

// Each case is an input path, a new extension and the expected path. A dot in a folder name is not
// an extension, and a name that is only ".kss" gets the extension added after it.
TEST(ExportPathFor, ReplacesTheLastExtensionInTheInputsFolder) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/data/pass3.kss", "csv", "/data/pass3.csv"},
      {"/sat.data/pass3.kss", "csv", "/sat.data/pass3.csv"},  // a dot in a folder stays
      {"/data/pass.3.kss", "csv", "/data/pass.3.csv"},
      {"/data/capture", "tlm", "/data/capture.tlm"},
      {"/data/.kss", "csv", "/data/.kss.csv"},
      {"pass3.kss", "tlm", "pass3.tlm"},
      {"/obs/beacons.csv", "csv", "/obs/beacons_decoded.csv"},  // never the input itself
      {"/obs/beacons.csv", "tlm", "/obs/beacons.tlm"},
      {"/obs/beacons.tlm", "tlm", "/obs/beacons_decoded.tlm"},
      {"/obs/x.d/beacons", "csv", "/obs/x.d/beacons.csv"},
  };
  for (const auto& [input, ext, expected] : cases) {
    EXPECT_EQ(ExportPathFor(input, ext), expected) << input;
  }
}

TEST(ExportPathFor, NeverNamesAnotherInputOfTheLoad) {
  EXPECT_EQ(ExportPathFor("/d/a.kss", "csv", {"/d/a.csv", "/d/a.kss"}), "/d/a_decoded.csv");
  // The third argument lists the load's other inputs. With "a_decoded.csv" taken the counter
  // starts at "_2". With both taken the result is "_3", whatever their order in the list.
  EXPECT_EQ(ExportPathFor("/d/a.csv", "csv", {"/d/a_decoded.csv"}), "/d/a_decoded_2.csv");
  EXPECT_EQ(ExportPathFor("/d/a.csv", "csv", {"/d/a_decoded_2.csv", "/d/a_decoded.csv"}), "/d/a_decoded_3.csv");
  EXPECT_EQ(ExportPathFor("/d/a.kss", "csv", {"/d/b.csv"}), "/d/a.csv");
}

// The same file named two ways (a "./" more, a link) is still the input.
TEST(ExportPathFor, KnowsAnInputNamedAnotherWay) {
  namespace fs = std::filesystem;
  // Real files are needed here, because these cases compare files on disk and not path strings.
  const fs::path dir = testing::FreshTestFolder("korvel_output_path_");
  for (const char* name : {"b.csv", "b.kss", "c.kss"}) std::ofstream(dir / name) << name;
  fs::create_symlink(dir / "b.csv", dir / "link.csv");
  const std::string d = dir.string() + "/";
  // "./b.csv" is the file b.csv, so the plain name is taken and "_decoded" is added.
  EXPECT_EQ(ExportPathFor(d + "b.kss", "csv", {d + "./b.csv"}), d + "b_decoded.csv");
  EXPECT_EQ(ExportPathFor(d + "b.kss", "csv", {d + "link.csv"}), d + "b_decoded.csv");
  std::ofstream(dir / "b_decoded.csv") << "an input too";
  // b_decoded.csv now exists and is listed as "./b_decoded.csv", so it is taken too and the
  // counter goes to 2.
  EXPECT_EQ(ExportPathFor(d + "b.kss", "csv", {d + "link.csv", d + "./b_decoded.csv"}), d + "b_decoded_2.csv");
  EXPECT_EQ(ExportPathFor(d + "c.kss", "csv", {d + "link.csv"}), d + "c.csv");

  EXPECT_TRUE(SameFile(d + "b.csv", d + "link.csv"));
  // new.csv does not exist, yet two spellings of its path still count as one file.
  EXPECT_TRUE(SameFile(d + "new.csv", d + "./new.csv")) << "not there yet: the same place";
  EXPECT_FALSE(SameFile(d + "new.csv", d + "b.csv"));
  fs::remove_all(dir);
}

TEST(ReplaceExtension, OnlyTheLastExtensionChanges) {
  EXPECT_EQ(ReplaceExtension("pass3.kss", "bmp"), "pass3.bmp");
  EXPECT_EQ(ReplaceExtension("pass.3.kss", "bmp"), "pass.3.bmp");
  EXPECT_EQ(ReplaceExtension("beacons.csv", "bmp"), "beacons.bmp");
  EXPECT_EQ(ReplaceExtension("capture", "bmp"), "capture.bmp");
  EXPECT_EQ(FileNameOf("/a/b/c.kss"), "c.kss");
  EXPECT_EQ(FolderOf("/a/b/c.kss"), "/a/b/");
  EXPECT_EQ(FolderOf("c.kss"), "");
}

}  // namespace
}  // namespace korvel
