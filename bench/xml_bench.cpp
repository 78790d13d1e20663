// Parse throughput of the configuration XML parser against pugixml on the
// same bytes: a status document as the core publishes it, and a generated
// configuration-like document of about 1 MB.
//
// Usage: bench_xml [--runs N] [seconds per parser and document, default 2]
//
// The two parsers take turns, --runs rounds each (default 5), so that a slow
// spell of the shared machine hits both alike; each rate is the median of
// the rounds with min-max, and the ratio is that of the medians.
#include <pugixml.hpp>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_figures.h"
#include "status_document.h"
#include "xml_document.h"

namespace {

// CPU time of this thread: the machine is shared, and time spent preempted
// says nothing about either parser.
double cpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

StatusSnapshot realisticSnapshot(int plugins) {
  StatusSnapshot s;
  s.coreFileName = "dvrcore";
  s.coreLogLevel = 25;
  s.throttlingEnabled = true;
  s.maxGopLen = 1050;
  for (int i = 0; i < plugins; ++i) {
    s.plugins.push_back({static_cast<uint32_t>((i + 2) << 16), "Plugin" + std::to_string(i) + ".so",
                         1'500'000 + i * 97'000, 30'000'000 + i * 1'000'000, 0, i % 3 == 0 ? -1 : 50});
  }
  s.failed.push_back({"Broken.so", "undefined symbol: \"Load\"", 2});
  s.parentFilename = "/opt/dvr/bin/varreld";
  s.parentVersion = "26.2.3.0";
  s.productFamily = "varrelVision";
  s.productVersion = "26.2.3.0";
  return s;
}

// Cameras, streams, schedules and users, indented, with references,
// comments and text, until the text passes `bytes`.
std::string configurationDocument(std::size_t bytes) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated -->\n<zOVU>\n";
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "\t<Camera ID=\"" + n + "\" Name=\"Camera " + n + " &amp; entrance\" Enabled=\"true\" " +
            "Url=\"rtsp://10.0." + std::to_string(i % 250) + ".7/stream?profile=main&amp;auth=1\">\n" +
            "\t\t<Stream Kind=\"main\" Width=\"1920\" Height=\"1080\" Fps=\"25\" Codec=\"h264\"/>\n" +
            "\t\t<Stream Kind=\"sub\" Width=\"640\" Height=\"360\" Fps=\"12\" Codec=\"h264\"/>\n" +
            "\t\t<Description>Front door &lt;north side&gt;, camera " + n + "</Description>\n" +
            "\t\t<!-- maintained by site " + std::to_string(i % 17) + " -->\n" +
            "\t\t<Schedule Days=\"Mon Tue Wed Thu Fri\" From=\"07:00\" To=\"19:30\" Mode=\"motion\"/>\n" +
            "\t\t<User Name=\"operator" + n + "\" Role='viewer' Password=\"x" + n + "\"/>\n" + "\t</Camera>\n";
  }
  return text + "</zOVU>\n";
}

// Repeats `parse` for about `seconds` of CPU time and returns MB/s.
template <class Parse>
double throughput(std::string_view text, double seconds, Parse parse) {
  std::size_t rounds = 0;
  std::size_t sink = 0;
  const double start = cpuSeconds();
  double elapsed = 0;
  do {
    for (int i = 0; i < 16; ++i, ++rounds) sink += parse(text);
    elapsed = cpuSeconds() - start;
  } while (elapsed < seconds);
  if (sink == 0) std::puts("(no nodes parsed)");
  return static_cast<double>(text.size()) * static_cast<double>(rounds) / elapsed / 1e6;
}

std::size_t parseOurs(std::string_view text) {
  rapidxml::xmlDocument<char> doc;
  doc.parse<rapidxml::kParseNoDataNodes>(text);
  return doc.firstChild() != nullptr;
}

std::size_t parsePugi(std::string_view text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), pugi::parse_default);
  return result && doc.first_child();
}

// Interleaved rounds of the two parsers, `seconds` in all for each.
void compare(const char* name, std::string_view text, double seconds, int rounds) {
  std::vector<double> ours;
  std::vector<double> pugi;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(throughput(text, seconds / rounds, parseOurs));
    pugi.push_back(throughput(text, seconds / rounds, parsePugi));
  }
  const bench::Figure oursRate = bench::figureOf(ours);
  const bench::Figure pugiRate = bench::figureOf(pugi);
  std::printf("%-24s %9zu bytes  ours %22s MB/s  pugixml %22s MB/s  ratio %.2f\n", name, text.size(),
              bench::figureText(oursRate, 1).c_str(), bench::figureText(pugiRate, 1).c_str(),
              bench::ratio(oursRate, pugiRate));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::takeRunsOption(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  std::puts("pugixml: load_buffer with parse_default (copies the input, then parses in place)");
  std::printf("MB/s, median of %d rounds [min-max]; ratio of the medians\n", rounds);
  const std::string status = buildStatusTexts(realisticSnapshot(20)).eventXml;
  compare("status document", status, seconds, rounds);
  const std::string configuration = configurationDocument(1 << 20);
  compare("configuration document", configuration, seconds, rounds);
  return 0;
}
