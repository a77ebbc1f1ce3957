#include "export/output_path.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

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
  EXPECT_EQ(ExportPathFor("/d/a.kss", "csv", {"/d/b.csv"}), "/d/a.csv");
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
