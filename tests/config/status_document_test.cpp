/*
 * Pins the exact text of the status documents built from a StatusSnapshot, in the compact event
 * form and the tab-indented saved form, plus the small memory alarm text. fullSnapshot supplies a
 * core, three loaded plugins and two failed ones. That single snapshot covers ID masking, time
 * truncation, escaping, quote choice and the Library element. A bare snapshot then shows what
 * remains with no plugins, failures or parent file.
 */
#include <gtest/gtest.h>

#include <string>

#include "memory_alarm_document.h"
#include "status_document.h"

namespace {

StatusSnapshot fullSnapshot() {
  StatusSnapshot s;
  s.coreFileName = "dvrcore";
  s.coreLogLevel = 50;
  s.throttlingEnabled = true;
  s.maxGopLen = 1050;
  // Each entry reads as ID, file name, load and open times, open code and log level. The times
  // print divided by 1000 and truncated, so 1'999'999 becomes LoadTimeMs 1 and 12'345'678 becomes
  // OpenTimeMs 12.
  s.plugins = {
      {0x00050000, "LogPI.so", 1'999'999, 12'345'678, 0, -1},
      {0x80000000, "Odd.so", 5'000'000, 0, -3, 75},
      {0x12070001, "Cam.v2.so", 999'999, 2'500'000, 7, 100},
  };
  // Failed entries carry a file name, a message and a code. They print as Modules numbered 1 and 2
  // in order, named by the file name without its extension, with the message as Version and the
  // code as OpenCode.
  s.failed = {
      {"Bad.so", "undefined symbol: \"Load\" <x>", 3},
      {"noext", "oops & more", -2},
  };
  // A parent file name adds a Library element inside the core Module, whose Name is the last path
  // component, varreld here.
  s.parentFilename = "/usr/bin/varreld";
  s.parentVersion = "5.1";
  s.productFamily = "varrelVision";
  s.productVersion = "26.2.3.0";
  return s;
}

TEST(StatusDocument, EventTextIsCompactAndCarriesTheProduct) {
  // TotalLoadTimeMs is 6, the sum of the truncated per-plugin values 1+5+0, not 7 from truncating
  // the summed raw 7'999'998. ID 0x12070001 prints as 458752, its bits 16-23 alone, while
  // 0x80000000 keeps its value as -2147483648. The Bad message holds double quotes, so its Version
  // switches to single quotes and only < and > are escaped.
  EXPECT_EQ(
      buildStatusTexts(fullSnapshot()).eventXml,
      "<?xml?><zOVU>"
      "<Memory ID=\"-2147483648\" Throttling=\"1\" MaxGopLen=\"1050\"/>"
      "<Modules TotalLoadTimeMs=\"6\" TotalOpenTimeMs=\"14\">"
      "<Module ID=\"-2147483648\" Name=\"Core\" Version=\"26.2.3.0\">"
      "<Plugin ID=\"-2147483648\" Filename=\"dvrcore\" Opened=\"1\" LoadTimeMs=\"0\" OpenTimeMs=\"0\" "
      "OpenCode=\"0\" LogLevel=\"50\" LogLevelDefault=\"-1\"/>"
      "<Plugin ID=\"327680\" Filename=\"LogPI.so\" Opened=\"1\" LoadTimeMs=\"1\" OpenTimeMs=\"12\" "
      "OpenCode=\"0\" LogLevel=\"-1\" LogLevelDefault=\"-1\"/>"
      "<Plugin ID=\"-2147483648\" Filename=\"Odd.so\" Opened=\"1\" LoadTimeMs=\"5\" OpenTimeMs=\"0\" "
      "OpenCode=\"-3\" LogLevel=\"75\" LogLevelDefault=\"-1\"/>"
      "<Plugin ID=\"458752\" Filename=\"Cam.v2.so\" Opened=\"1\" LoadTimeMs=\"0\" OpenTimeMs=\"2\" "
      "OpenCode=\"7\" LogLevel=\"100\" LogLevelDefault=\"-1\"/>"
      "<Library Name=\"varreld\" Filename=\"/usr/bin/varreld\" Version=\"5.1\"/>"
      "</Module>"
      "<Module ID=\"1\" Name=\"Bad\" Version='undefined symbol: \"Load\" &lt;x&gt;'>"
      "<Plugin ID=\"1\" Filename=\"Bad.so\" Opened=\"1\" LoadTimeMs=\"0\" OpenTimeMs=\"0\" "
      "OpenCode=\"3\" LogLevel=\"-1\" LogLevelDefault=\"-1\"/>"
      "</Module>"
      "<Module ID=\"2\" Name=\"noext\" Version=\"oops &amp; more\">"
      "<Plugin ID=\"2\" Filename=\"noext\" Opened=\"1\" LoadTimeMs=\"0\" OpenTimeMs=\"0\" "
      "OpenCode=\"-2\" LogLevel=\"-1\" LogLevelDefault=\"-1\"/>"
      "</Module>"
      "</Modules>"
      "<Product Family=\"varrelVision\" Version=\"26.2.3.0\"/>"
      "</zOVU>");
}

TEST(StatusDocument, SavedTextIsIndentedWithoutTheProduct) {
  // Same content as the event text, but each depth gets one more tab, the text ends in a blank
  // line, and the Product element is left out.
  EXPECT_EQ(
      buildStatusTexts(fullSnapshot()).coreXml,
      "<?xml?>\n"
      "<zOVU>\n"
      "\t<Memory ID=\"-2147483648\" Throttling=\"1\" MaxGopLen=\"1050\"/>\n"
      "\t<Modules TotalLoadTimeMs=\"6\" TotalOpenTimeMs=\"14\">\n"
      "\t\t<Module ID=\"-2147483648\" Name=\"Core\" Version=\"26.2.3.0\">\n"
      "\t\t\t<Plugin ID=\"-2147483648\" Filename=\"dvrcore\" Opened=\"1\" LoadTimeMs=\"0\" "
      "OpenTimeMs=\"0\" OpenCode=\"0\" LogLevel=\"50\" LogLevelDefault=\"-1\"/>\n"
      "\t\t\t<Plugin ID=\"327680\" Filename=\"LogPI.so\" Opened=\"1\" LoadTimeMs=\"1\" "
      "OpenTimeMs=\"12\" OpenCode=\"0\" LogLevel=\"-1\" LogLevelDefault=\"-1\"/>\n"
      "\t\t\t<Plugin ID=\"-2147483648\" Filename=\"Odd.so\" Opened=\"1\" LoadTimeMs=\"5\" "
      "OpenTimeMs=\"0\" OpenCode=\"-3\" LogLevel=\"75\" LogLevelDefault=\"-1\"/>\n"
      "\t\t\t<Plugin ID=\"458752\" Filename=\"Cam.v2.so\" Opened=\"1\" LoadTimeMs=\"0\" "
      "OpenTimeMs=\"2\" OpenCode=\"7\" LogLevel=\"100\" LogLevelDefault=\"-1\"/>\n"
      "\t\t\t<Library Name=\"varreld\" Filename=\"/usr/bin/varreld\" Version=\"5.1\"/>\n"
      "\t\t</Module>\n"
      "\t\t<Module ID=\"1\" Name=\"Bad\" Version='undefined symbol: \"Load\" &lt;x&gt;'>\n"
      "\t\t\t<Plugin ID=\"1\" Filename=\"Bad.so\" Opened=\"1\" LoadTimeMs=\"0\" OpenTimeMs=\"0\" "
      "OpenCode=\"3\" LogLevel=\"-1\" LogLevelDefault=\"-1\"/>\n"
      "\t\t</Module>\n"
      "\t\t<Module ID=\"2\" Name=\"noext\" Version=\"oops &amp; more\">\n"
      "\t\t\t<Plugin ID=\"2\" Filename=\"noext\" Opened=\"1\" LoadTimeMs=\"0\" OpenTimeMs=\"0\" "
      "OpenCode=\"-2\" LogLevel=\"-1\" LogLevelDefault=\"-1\"/>\n"
      "\t\t</Module>\n"
      "\t</Modules>\n"
      "</zOVU>\n"
      "\n");
}

TEST(StatusDocument, BareCoreHasZeroTotalsAndNoLibrary) {
  StatusSnapshot s;
  s.coreFileName = "core";
  s.coreLogLevel = -1;
  s.throttlingEnabled = false;
  s.maxGopLen = 765;
  s.productFamily = "";
  s.productVersion = "1";
  // With no plugins, failures or parent file name, both Modules totals are 0 and the core Module
  // holds only its own Plugin; an empty family still prints as Family="".
  EXPECT_EQ(buildStatusTexts(s).eventXml,
            "<?xml?><zOVU><Memory ID=\"-2147483648\" Throttling=\"0\" MaxGopLen=\"765\"/>"
            "<Modules TotalLoadTimeMs=\"0\" TotalOpenTimeMs=\"0\">"
            "<Module ID=\"-2147483648\" Name=\"Core\" Version=\"1\">"
            "<Plugin ID=\"-2147483648\" Filename=\"core\" Opened=\"1\" LoadTimeMs=\"0\" "
            "OpenTimeMs=\"0\" OpenCode=\"0\" LogLevel=\"-1\" LogLevelDefault=\"-1\"/>"
            "</Module></Modules><Product Family=\"\" Version=\"1\"/></zOVU>");
}

TEST(MemoryAlarmDocument, TimesComeFromOneReading) {
  // Both times come from the one argument: 12'345'678'901 divided by 10^9 gives Time 12 and
  // divided by 10^6 gives mseTime 12345, each truncated, as 999'999'999 giving 0 and 999 confirms.
  EXPECT_EQ(buildMemoryAlarmText(true, 12'345'678'901),
            "<?xml?><zOVU><Memory ID=\"-2147483648\" Throttling=\"1\" Time=\"12\" "
            "mseTime=\"12345\"/></zOVU>");
  EXPECT_EQ(buildMemoryAlarmText(false, 999'999'999),
            "<?xml?><zOVU><Memory ID=\"-2147483648\" Throttling=\"0\" Time=\"0\" "
            "mseTime=\"999\"/></zOVU>");
}

}  // namespace
