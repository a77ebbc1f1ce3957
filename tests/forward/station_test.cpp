// The station's settings as they are sent: the place in the database's
// fixed-point form, and a CA file found where the conf.ini is.
#include "forward/station.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_folder.h"

namespace korvel {
namespace {

TEST(StationPlace, DegreesAreFixedPointWithAHemisphere) {
  const struct {
    const char* latitude;
    const char* longitude;
    const char* sent;  // the body's longitude and latitude
  } cases[] = {
      {"49.73145", "-8.95564", "longitude=8.95564W&latitude=49.73145N"},
      {"0.000012", "-0.000012", "longitude=0.000012W&latitude=0.000012N"},
      {"-1e-5", "1.5E-3", "longitude=0.0015E&latitude=0.00001S"},
      {"-90", "180", "longitude=180E&latitude=90S"},
      {"0.00000001", "12.123456789", "longitude=12.1234568E&latitude=0N"},
  };
  for (const auto& c : cases) {
    Station station;
    const std::string text = std::string("CALLSIGN=DL0ABC\nNORAD_ID=99999\nLATITUDE=") + c.latitude +
                              "\nLONGITUDE=" + c.longitude + "\n";
    ASSERT_EQ(StationFromSettings(ParseSettings(text), station), "") << c.latitude;
    const std::string body = SubmissionBody(station, std::vector<std::uint8_t>{1}, 0, "v");
    EXPECT_NE(body.find(c.sent), std::string::npos) << body;
  }
}

TEST(StationPlace, TheCaFileLiesBesideConfIniAndMustHoldACertificate) {
  const std::string folder = testing::FreshTestFolder("station_").string();
  std::ofstream(folder + "/ca.pem") << "-----BEGIN CERTIFICATE-----\n";
  const std::string good = "CALLSIGN=DL0ABC\nLATITUDE=49.7\nLONGITUDE=8.9\nNORAD_ID=99999\n";
  Station station;
  ASSERT_EQ(StationFromSettings(ParseSettings(good + "SATNOGS_CA_FILE=ca.pem\n"), station, folder), "");
  EXPECT_EQ(station.ca_file, folder + "/ca.pem");
  EXPECT_EQ(StationFromSettings(ParseSettings(good + "SATNOGS_CA_FILE=   # a CA file for a private server\n"), station,
                                folder),
            "SATNOGS_CA_FILE=\"# a CA file for a private server\" cannot be used: No such file or directory");
  EXPECT_EQ(StationFromSettings(ParseSettings("CALLSIGN=X\nLATITUDE=0.00000004\nLONGITUDE=-0.00000004\nNORAD_ID=1\n"),
                                station),
            "LATITUDE and LONGITUDE are not set: 0/0 is no station's place");
  EXPECT_EQ(StationFromSettings(ParseSettings(good + "SATNOGS_DB_URL=https://u:secret@db.example.org/\n"), station)
                .find("secret"),
            std::string::npos);
}

}  // namespace
}  // namespace korvel
