// Reading an XML document as a caller pays for it: libqrncore's parseFile
// (read, convert to wide text, parse) and the release of the tree, against
// libxml2 (xmlReadFile + xmlFreeDoc) and pugixml (load_file + destructor), on
// generated files, in turns within one run. Also the parse alone (document
// already in memory), and the whole process: a fresh process per side that
// reads the file once and ends, as a user's program starts, timed from its
// start to its end, with its peak memory.
//
//   bench_xml [--rounds N] [--quick] [--corrupt-peer]
//
// Before any speed is printed every side's tree is reduced to an element count
// and a checksum of names, attributes, texts and CDATA (over code points); the
// program stops with a MISMATCH line and status 3 when they differ. --corrupt-peer
// falsifies libxml2's summary on purpose, to show that check at work.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <locale>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlversion.h>
#include <pugixml.hpp>

#include "bench_compare.h"
#include "bench_text.h"
#include "qrncore/qrnstring.h"
#include "qrncore/qrnxmlParser.h"

namespace {

// ---------------------------------------------------------------------------
// Documents

// A catalogue like the ones the updater reads: many small elements with
// attributes, short texts with entities, comments and CDATA. multilingual
// adds words in Cyrillic, Greek, Japanese and a few characters beyond U+FFFF.
std::string MakeCatalogue(std::size_t bytes, bool multilingual, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words = {"driver",
                                    "printer",
                                    "update",
                                    "server",
                                    "queue",
                                    "colour",
                                    "tray",
                                    "toner",
                                    "preset",
                                    "caf\xC3\xA9",
                                    "na\xC3\xAFve",
                                    "M\xC3\xBC"
                                    "nchen"};
  if (multilingual) {
    const std::u32string extra[] = {U"\u043F\u0440\u0438\u043D\u0442\u0435\u0440",
                                    U"\u03B5\u03BA\u03C4\u03C5\u03C0\u03C9\u03C4\u03AE\u03C2",
                                    U"\u30D7\u30EA\u30F3\u30BF\u30FC", U"\u5370\u5237",
                                    U"\U0001F5A8\U0001F4C4"};
    for (const auto& w : extra) {
      std::string s;
      for (char32_t c : w) tavro::bench::AppendUtf8(s, c);
      words.push_back(s);
    }
  }
  auto word = [&]() { return words[rng() % words.size()]; };
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog version=\"2\">\n";
  s.reserve(bytes + 4096);
  unsigned id = 0;
  while (s.size() < bytes) {
    ++id;
    s += "  <product id=\"" + std::to_string(id) + "\" type=\"" + word() + "\" version=\"" +
         std::to_string(rng() % 10) + "." + std::to_string(rng() % 100) + "." +
         std::to_string(rng() % 1000) + "\">\n";
    s += "    <name>Tavro " + word() + " &amp; " + word() + "</name>\n";
    s += "    <description lang=\"en\">";
    const int n = 8 + static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) s += word() + (i + 1 < n ? " " : "");
    s += "</description>\n";
    if (id % 5 == 0) s += "    <!-- reviewed " + word() + " -->\n";
    if (id % 7 == 0) s += "    <notes><![CDATA[a < b && c > d]]></notes>\n";
    s += "    <file size=\"" + std::to_string(rng()) + "\" md5=\"";
    for (int i = 0; i < 4; ++i) {
      char hex[9];
      std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(rng()));
      s += hex;
    }
    s += "\" path=\"/Library/Printers/" + word() + "/" + std::to_string(id) + ".pkg\"/>\n";
    s += "  </product>\n";
  }
  s += "</catalog>\n";
  return s;
}

// A catalogue of many small elements: one empty element with two attributes
// a row, the shape where the tree's own records weigh most against the text.
std::string MakeItems(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
  s.reserve(bytes + 4096);
  for (unsigned id = 1; s.size() < bytes; ++id)
    s += "  <item id=\"" + std::to_string(id) + "\" name=\"part " + std::to_string(rng() % 100000) +
         "\"/>\n";
  s += "</catalog>\n";
  return s;
}

// ---------------------------------------------------------------------------
// What a side produced: elements and a checksum over code points of element
// names, attributes, texts (trimmed, non-empty) and CDATA, in document order.

struct Summary {
  long elements = 0;
  std::uint64_t checksum = 1469598103934665603ull;

  void add(std::uint32_t cp) {
    checksum ^= cp;
    checksum *= 1099511628211ull;
  }
  void mark(char c) { add(0x110000u + static_cast<unsigned char>(c)); }
  void wide(const wchar_t* s) {
    for (; s && *s; ++s) add(static_cast<std::uint32_t>(*s));
  }
  void utf8(const char* s, std::size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* e = p + n;
    while (p < e) {
      std::uint32_t c = *p;
      int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
      c &= more == 0 ? 0x7F : more == 1 ? 0x1F : more == 2 ? 0x0F : 0x07;
      ++p;
      for (; more > 0 && p < e; --more, ++p) c = (c << 6) | (*p & 0x3Fu);
      add(c);
    }
  }
  bool operator==(const Summary& o) const {
    return elements == o.elements && checksum == o.checksum;
  }
};

bool isSpace(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text of a peer: trimmed like libqrncore trims its texts.
void peerText(Summary& s, const char* t) {
  if (!t) return;
  std::size_t a = 0;
  std::size_t b = std::strlen(t);
  while (a < b && isSpace(static_cast<unsigned char>(t[a]))) ++a;
  while (b > a && isSpace(static_cast<unsigned char>(t[b - 1]))) --b;
  if (a == b) return;
  s.mark('T');
  s.utf8(t + a, b - a);
}

void summarizeOurs(const QRNXMLNode& n, Summary& s) {
  const bool element = n.getName() && !n.isDeclaration();
  if (element) {
    ++s.elements;
    s.mark('E');
    s.wide(n.getName());
    for (int i = 0; i < n.nAttribute(); ++i) {
      s.mark('A');
      s.wide(n.getAttributeName(i));
      s.mark('=');
      s.wide(n.getAttributeValue(i));
    }
  }
  const int items = n.nElement();
  for (int i = n.nAttribute(); i < items; ++i) {
    QRNXMLNodeContents c = n.enumContents(i);
    if (c.etype == eNodeChild) {
      summarizeOurs(c.child, s);
    } else if (c.etype == eNodeText && element) {
      s.mark('T');
      s.wide(c.text);
    } else if (c.etype == eNodeClear && element &&
               std::wcscmp(c.clear.lpszOpenTag, L"<![CDATA[") == 0) {
      s.mark('C');
      s.wide(c.clear.lpszValue);
    }
  }
  if (element) s.mark('e');
}

void summarizeLibxml2Element(const xmlNode* n, Summary& s);

void summarizeLibxml2Children(const xmlNode* first, Summary& s) {
  for (const xmlNode* c = first; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      summarizeLibxml2Element(c, s);
    }
  }
}

void summarizeLibxml2Element(const xmlNode* n, Summary& s) {
  ++s.elements;
  s.mark('E');
  const char* name = reinterpret_cast<const char*>(n->name);
  s.utf8(name, std::strlen(name));
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    s.mark('A');
    const char* an = reinterpret_cast<const char*>(a->name);
    s.utf8(an, std::strlen(an));
    s.mark('=');
    for (const xmlNode* t = a->children; t; t = t->next) {
      const char* v = reinterpret_cast<const char*>(t->content);
      if (v) s.utf8(v, std::strlen(v));
    }
  }
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      summarizeLibxml2Element(c, s);
    } else if (c->type == XML_TEXT_NODE) {
      peerText(s, reinterpret_cast<const char*>(c->content));
    } else if (c->type == XML_CDATA_SECTION_NODE) {
      s.mark('C');
      const char* v = reinterpret_cast<const char*>(c->content);
      s.utf8(v, std::strlen(v));
    }
  }
  s.mark('e');
}

void summarizePugi(const pugi::xml_node& n, Summary& s) {
  const bool element = n.type() == pugi::node_element;
  if (element) {
    ++s.elements;
    s.mark('E');
    s.utf8(n.name(), std::strlen(n.name()));
    for (const pugi::xml_attribute& a : n.attributes()) {
      s.mark('A');
      s.utf8(a.name(), std::strlen(a.name()));
      s.mark('=');
      s.utf8(a.value(), std::strlen(a.value()));
    }
  }
  for (const pugi::xml_node& c : n.children()) {
    if (c.type() == pugi::node_element) {
      summarizePugi(c, s);
    } else if (c.type() == pugi::node_pcdata && element) {
      peerText(s, c.value());
    } else if (c.type() == pugi::node_cdata && element) {
      s.mark('C');
      s.utf8(c.value(), std::strlen(c.value()));
    }
  }
  if (element) s.mark('e');
}

// ---------------------------------------------------------------------------
// The sides. Each run times the load and the release; the caller's check of
// the tree (summary) runs between them, outside the clock.

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

enum Side { kOurs, kLibxml2, kPugi, kSides };
const char* const kSideNames[kSides] = {"libqrncore", "libxml2", "pugixml"};

struct Input {
  std::string path;
  std::string bytes;  // the file's contents, for the parse alone
  std::wstring wide;  // our parser's input, converted once, for the parse alone
};

// Loads with the side's file reader (end to end) or from memory (parse
// alone), optionally summarizes, releases. Returns seconds of load + release;
// ok = the side reported success.
double runSide(Side side, bool fromFile, const Input& in, Summary* summary, bool& ok) {
  ok = false;
  double t = 0;
  switch (side) {
    case kOurs: {
      QRNXMLResults r{};
      auto t0 = Clock::now();
      QRNXMLNode n = fromFile ? QRNXMLNode::parseFile(QRNString(in.path), &r)
                              : QRNXMLNode::parseString(in.wide.c_str(), nullptr, &r);
      auto t1 = Clock::now();
      ok = r.error == eQRNXMLErrorNone && !n.isEmpty();
      if (summary) summarizeOurs(n, *summary);
      auto t2 = Clock::now();
      n = QRNXMLNode();
      t = secs(t0, t1) + secs(t2, Clock::now());
      break;
    }
    case kLibxml2: {
      auto t0 = Clock::now();
      xmlDocPtr doc = fromFile ? xmlReadFile(in.path.c_str(), nullptr, 0)
                               : xmlReadMemory(in.bytes.data(), static_cast<int>(in.bytes.size()),
                                               nullptr, nullptr, 0);
      auto t1 = Clock::now();
      ok = doc != nullptr;
      if (summary && doc) summarizeLibxml2Children(doc->children, *summary);
      auto t2 = Clock::now();
      xmlFreeDoc(doc);
      t = secs(t0, t1) + secs(t2, Clock::now());
      break;
    }
    case kPugi: {
      auto t0 = Clock::now();
      auto* doc = new pugi::xml_document;
      pugi::xml_parse_result pr = fromFile ? doc->load_file(in.path.c_str())
                                           : doc->load_buffer(in.bytes.data(), in.bytes.size());
      auto t1 = Clock::now();
      ok = static_cast<bool>(pr);
      if (summary) summarizePugi(*doc, *summary);
      auto t2 = Clock::now();
      delete doc;
      t = secs(t0, t1) + secs(t2, Clock::now());
      break;
    }
    default:
      break;
  }
  return t;
}

// ---------------------------------------------------------------------------
// Peak memory, in a child process of its own per side (a fresh exec, so that
// nothing of this process's documents counts).

long statusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::size_t k = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, k, key) == 0 && line.size() > k && line[k] == ':')
      return std::atol(line.c_str() + k + 1);
  return -1;
}

// Child: loads the document once and prints "<baseline KiB> <peak KiB>". For
// the parse alone the input is put in memory first and the peak is reset
// (clear_refs 5) so that only the parse and its tree count.
int childMain(const char* sideName, const char* mode, const char* path) {
  std::setlocale(LC_ALL, "C.UTF-8");
  std::locale::global(std::locale("C.UTF-8"));
  xmlInitParser();
  int side = -1;
  for (int s = 0; s < kSides; ++s)
    if (std::strcmp(sideName, kSideNames[s]) == 0) side = s;
  if (side < 0) return 2;
  const bool fromFile = std::strcmp(mode, "file") == 0;
  Input in;
  in.path = path;
  if (!fromFile) {
    std::ifstream f(path, std::ios::binary);
    in.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (side == kOurs) {
      qrnasn(in.wide, in.bytes);
      std::string().swap(in.bytes);
    }
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const long base = statusKiB("VmRSS");
  bool ok = false;
  runSide(static_cast<Side>(side), fromFile, in, nullptr, ok);
  const long peak = statusKiB("VmHWM");
  std::printf("%ld %ld\n", base, peak);
  return ok ? 0 : 3;
}

struct ChildRun {
  bool ok = false;
  double seconds = 0;    // the process's start to its end
  double peakAbove = 0;  // peak bytes above the child's baseline
  double peakWhole = 0;  // peak resident bytes of the whole process
};

// What asks glibc's malloc for transparent huge pages: the same memory that
// libqrncore's document arena asks for (madvise MADV_HUGEPAGE), for a peer
// whose tree lives in malloc's memory.
const char kMallocHugePages[] = "glibc.malloc.hugetlb=1";

// This process's environment, with kMallocHugePages added to GLIBC_TUNABLES.
std::vector<std::string> hugePageEnvironment() {
  std::vector<std::string> env;
  bool added = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.compare(0, 15, "GLIBC_TUNABLES=") == 0) {
      v += (v.size() > 15 ? ":" : "") + std::string(kMallocHugePages);
      added = true;
    }
    env.push_back(v);
  }
  if (!added) env.push_back(std::string("GLIBC_TUNABLES=") + kMallocHugePages);
  return env;
}

// Runs this program as a child for one side: loads the document once and ends.
// With `hugePages`, glibc's malloc in the child asks for huge pages.
ChildRun runChild(const std::string& self, Side side, const char* mode, const std::string& path,
                  bool hugePages = false) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  // Spawned rather than forked: a fork of this process, which holds every
  // document, would cost the child a copy of its page tables.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const std::string sideName = kSideNames[side];
  char* argv[] = {const_cast<char*>(self.c_str()),     const_cast<char*>("--peak"),
                  const_cast<char*>(sideName.c_str()), const_cast<char*>(mode),
                  const_cast<char*>(path.c_str()),     nullptr};
  std::vector<std::string> envText;
  std::vector<char*> env;
  char** envp = environ;
  if (hugePages) {
    envText = hugePageEnvironment();
    for (std::string& v : envText) env.push_back(&v[0]);
    env.push_back(nullptr);
    envp = env.data();
  }
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  close(fds[1]);
  std::string out;
  char buf[128];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(r));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = secs(start, Clock::now());
  long base = 0;
  long peak = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(out.c_str(), "%ld %ld", &base, &peak) != 2)
    return run;
  run.ok = true;
  run.peakAbove = static_cast<double>(peak - base) * 1024.0;
  // The child's own high-water mark: a spawned child's rusage starts from
  // this process's.
  run.peakWhole = static_cast<double>(peak) * 1024.0;
  return run;
}

// ---------------------------------------------------------------------------
// Figures

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Spread {
  double med, lo, hi;
};
Spread spread(const std::vector<double>& v) {
  return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

std::string cpuModel() {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, 10, "model name") == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

constexpr const char* kBench = "bench_xml";

struct Document {
  std::string label;
  std::string short_label;  // the case's name in the table
  Input in;
};

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// Measures one document; false when the sides disagree or one fails.
bool measure(const std::string& self, const Document& doc, int rounds, bool wrongPeer) {
  const double mb = static_cast<double>(doc.in.bytes.size()) / 1e6;
  std::printf("\n%s: %s, %.1f MB\n", doc.label.c_str(), doc.in.path.c_str(), mb);

  // 1. Equivalence, end to end and from memory, before any figure.
  Summary ref;
  for (int fromFile = 1; fromFile >= 0; --fromFile) {
    Summary sums[kSides];
    for (int s = 0; s < kSides; ++s) {
      bool ok = false;
      runSide(static_cast<Side>(s), fromFile != 0, doc.in, &sums[s], ok);
      if (!ok)
        tavro::bench::Mismatch(kBench, std::string(kSideNames[s]) + " failed to read " + doc.label +
                                           (fromFile ? " (file)" : " (memory)"));
    }
    if (wrongPeer) sums[kLibxml2].checksum ^= 1;
    for (int s = 0; s < kSides; ++s) {
      std::printf("  %-10s %-6s elements %ld, checksum %016llx\n", kSideNames[s],
                  fromFile ? "file" : "memory", sums[s].elements,
                  static_cast<unsigned long long>(sums[s].checksum));
    }
    for (int s = 1; s < kSides; ++s) {
      if (!(sums[s] == sums[kOurs])) {
        char what[512];
        std::snprintf(what, sizeof what,
                      "%s and %s disagree on %s (%s): elements %ld / %ld, checksum %016llx / "
                      "%016llx",
                      kSideNames[kOurs], kSideNames[s], doc.label.c_str(),
                      fromFile ? "file" : "memory", sums[kOurs].elements, sums[s].elements,
                      static_cast<unsigned long long>(sums[kOurs].checksum),
                      static_cast<unsigned long long>(sums[s].checksum));
        tavro::bench::Mismatch(kBench, what);
      }
    }
    ref = sums[kOurs];
  }

  // 2. Speed, the sides in turns (A B C, B C A, ...), end to end and parse alone.
  std::vector<double> e2e[kSides], parse[kSides], ratioLibxml2, ratioPugi;
  for (int r = 0; r < rounds; ++r) {
    double t[kSides];
    for (int k = 0; k < kSides; ++k) {
      const Side s = static_cast<Side>((r + k) % kSides);
      bool ok = false;
      t[s] = runSide(s, true, doc.in, nullptr, ok);
      if (!ok)
        tavro::bench::Mismatch(
            kBench, std::string(kSideNames[s]) + " failed in round " + std::to_string(r));
      e2e[s].push_back(mb / t[s]);
    }
    ratioLibxml2.push_back(t[kLibxml2] / t[kOurs]);
    ratioPugi.push_back(t[kPugi] / t[kOurs]);
    for (int k = 0; k < kSides; ++k) {
      const Side s = static_cast<Side>((r + k) % kSides);
      bool ok = false;
      parse[s].push_back(mb / runSide(s, false, doc.in, nullptr, ok));
    }
  }

  // 3. The whole process, the sides in turns: a fresh process reads the file
  // once and ends. Its peak memory is the end-to-end peak (the highest run).
  // libqrncore's tree asks for huge pages, so pugixml runs twice: as it
  // comes, and with malloc asking for them as well (the fair peer).
  std::vector<double> proc[kSides], procLibxml2, procPugi, procPugiHuge, procPugiHugeRatio;
  double peakFile[kSides] = {0, 0, 0}, peakWhole[kSides] = {0, 0, 0}, peakParse[kSides];
  for (int r = 0; r < rounds; ++r) {
    double t[kSides + 1];
    for (int k = 0; k <= kSides; ++k) {
      const int turn = (r + k) % (kSides + 1);
      const bool huge = turn == kSides;
      const Side s = huge ? kPugi : static_cast<Side>(turn);
      const ChildRun run = runChild(self, s, "file", doc.in.path, huge);
      if (!run.ok)
        tavro::bench::Mismatch(kBench, std::string(kSideNames[s]) + (huge ? " (huge pages)" : "") +
                                           " process failed on " + doc.label);
      t[turn] = run.seconds;
      if (huge) {
        procPugiHuge.push_back(mb / run.seconds);
        continue;
      }
      proc[s].push_back(mb / run.seconds);
      peakFile[s] = std::max(peakFile[s], run.peakAbove);
      peakWhole[s] = std::max(peakWhole[s], run.peakWhole);
    }
    procLibxml2.push_back(t[kLibxml2] / t[kOurs]);
    procPugi.push_back(t[kPugi] / t[kOurs]);
    procPugiHugeRatio.push_back(t[kSides] / t[kOurs]);
  }
  // The parse alone, one child per side.
  for (int s = 0; s < kSides; ++s)
    peakParse[s] = runChild(self, static_cast<Side>(s), "memory", doc.in.path).peakAbove;

  const double in = static_cast<double>(doc.in.bytes.size());
  std::printf("  %-10s | %-28s | %-10s | %-14s | %-21s | %-9s | %s\n", "", "end to end MB/s",
              "parse MB/s", "process MB/s", "end to end peak", "process", "parse peak");
  std::printf("  %-10s | %-28s | %-10s | %-14s | %-21s | %-9s | %s\n", "side", "median (min-max)",
              "median", "median", "MB, bytes/input byte", "peak MB", "bytes/input byte");
  for (int s = 0; s < kSides; ++s) {
    const Spread e = spread(e2e[s]);
    const Spread p = spread(parse[s]);
    const Spread w = spread(proc[s]);
    std::printf(
        "  %-10s | %7.1f (%7.1f - %7.1f)    | %10.1f | %14.1f | %7.1f MB, %5.2f B/B  | %9.1f | "
        "%5.2f B/B\n",
        kSideNames[s], e.med, e.lo, e.hi, p.med, w.med, peakFile[s] / 1e6, peakFile[s] / in,
        peakWhole[s] / 1e6, peakParse[s] / in);
  }
  const Spread rl = spread(ratioLibxml2);
  const Spread rp = spread(ratioPugi);
  std::printf("  end to end, libqrncore speed / libxml2: %.2f (%.2f - %.2f over %d rounds)%s\n",
              rl.med, rl.lo, rl.hi, rounds,
              rl.med >= 1.5 ? "  [target >= 1.5 met]" : "  [target >= 1.5 NOT met]");
  std::printf("  end to end, libqrncore speed / pugixml: %.2f (%.2f - %.2f)\n", rp.med, rp.lo,
              rp.hi);
  const Spread wl = spread(procLibxml2);
  const Spread wp = spread(procPugi);
  std::printf("  whole process, libqrncore speed / libxml2: %.2f (%.2f - %.2f)\n", wl.med, wl.lo,
              wl.hi);
  const Spread wh = spread(procPugiHugeRatio);
  std::printf(
      "  whole process, libqrncore speed / pugixml with malloc huge pages (%s): %.2f (%.2f - "
      "%.2f)%s\n",
      kMallocHugePages, wh.med, wh.lo, wh.hi,
      wh.med >= 0.7 ? "  [target >= 0.7 met]" : "  [target >= 0.7 NOT met]");
  std::printf("  whole process, libqrncore speed / pugixml as it comes: %.2f (%.2f - %.2f)\n",
              wp.med, wp.lo, wp.hi);
  const double ourPeak = peakFile[kOurs] / in;
  std::printf("  libqrncore peak end to end: %.2f bytes per input byte%s\n", ourPeak,
              ourPeak <= 6.0 ? "  [target <= 6 met]" : "  [target <= 6 NOT met]");
  const std::string label = doc.short_label;
  tavro::bench::Report(kBench, label + ", end to end", "MB/s", e2e[kOurs], e2e[kLibxml2],
                       ratioLibxml2, "libxml2 xmlReadFile",
                       tavro::bench::RatioAtLeast(ratioLibxml2, 1.5));
  tavro::bench::Report(kBench, label + ", end to end", "MB/s", e2e[kOurs], e2e[kPugi], ratioPugi,
                       "pugixml load_file");
  tavro::bench::Report(kBench, label + ", whole process", "MB/s", proc[kOurs], proc[kLibxml2],
                       procLibxml2, "libxml2 xmlReadFile");
  tavro::bench::Report(kBench, label + ", whole process, both huge pages", "MB/s", proc[kOurs],
                       procPugiHuge, procPugiHugeRatio,
                       std::string("pugixml load_file, ") + kMallocHugePages,
                       tavro::bench::RatioAtLeast(procPugiHugeRatio, 0.7));
  tavro::bench::Report(kBench, label + ", whole process", "MB/s", proc[kOurs], proc[kPugi],
                       procPugi, "pugixml load_file");
  // Memory has no ratio: the figures stand beside each other, the target is ours alone.
  const tavro::bench::Target peakTarget = tavro::bench::Verdict(
      "at most 6 bytes per input byte", ourPeak <= 6.0, tavro::bench::Figure("%.2f", ourPeak));
  tavro::bench::PrintRow(
      kBench, label + ", peak end to end", "bytes per input byte",
      tavro::bench::Figure("%.2f", ourPeak), tavro::bench::Figure("%.2f", peakFile[kLibxml2] / in),
      tavro::bench::SingleRatio(peakFile[kLibxml2], peakFile[kOurs]), "libxml2", peakTarget);
  tavro::bench::PrintRow(kBench, label + ", peak end to end", "bytes per input byte",
                         tavro::bench::Figure("%.2f", ourPeak),
                         tavro::bench::Figure("%.2f", peakFile[kPugi] / in),
                         tavro::bench::SingleRatio(peakFile[kPugi], peakFile[kOurs]), "pugixml");
  (void)ref;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--peak") == 0) return childMain(argv[2], argv[3], argv[4]);
  const tavro::bench::Options opt = tavro::bench::ParseOptions(argc, argv, 7);
  if (!opt.rest.empty()) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--quick] [--corrupt-peer]\n", argv[0]);
    return 2;
  }
  const int rounds = opt.rounds;
  const bool wrongPeer = opt.corruptPeer;
  // --quick: documents small enough that the checks run in a moment.
  const std::size_t scale = opt.quick ? 1000 : 1;
  // A fresh process per side for the peaks: this very program.
  char self[4096];
  const ssize_t sl = readlink("/proc/self/exe", self, sizeof self - 1);
  if (sl <= 0) return 2;
  self[sl] = 0;

  std::setlocale(LC_ALL, "C.UTF-8");
  std::locale::global(std::locale("C.UTF-8"));
  xmlInitParser();

  const std::string folder = tavro::bench::MakeWorkFolder("bench_xml");
  if (folder.empty()) {
    std::perror("mkdtemp");
    return 2;
  }
  std::vector<Document> docs(3);
  docs[0].label = "catalogue 22 MB (mostly ASCII)";
  docs[0].short_label = "ASCII catalogue";
  docs[0].in.bytes = MakeCatalogue(22000000 / scale, false, 20240601);
  docs[1].label = "catalogue 64 MB (multilingual, some beyond U+FFFF)";
  docs[1].short_label = "multilingual catalogue";
  docs[1].in.bytes = MakeCatalogue(64000000 / scale, true, 20240602);
  docs[2].label = "catalogue 22 MB of small elements (<item id=... name=.../>)";
  docs[2].short_label = "small-element catalogue";
  docs[2].in.bytes = MakeItems(22000000 / scale, 20240603);
  bool written = true;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    docs[i].in.path = std::string(folder) + "/catalogue" + std::to_string(i) + ".xml";
    written = written && writeFile(docs[i].in.path, docs[i].in.bytes);
    qrnasn(docs[i].in.wide, docs[i].in.bytes);
  }

  std::printf("XML reading: read file + convert + parse + free (end to end), and parse alone\n");
  std::printf("machine: %s, %u CPUs; locale C.UTF-8; %d rounds per document, sides in turns\n",
              cpuModel().c_str(), std::thread::hardware_concurrency(), rounds);
  std::printf(
      "libqrncore: QRNXMLNode::parseFile + release of the handle; parse alone: "
      "parseString of the wide text (converted beforehand)\n");
  std::printf(
      "libxml2 %s: xmlReadFile(path, NULL, 0) + xmlFreeDoc (default options: blanks "
      "kept, predefined entities only, no network); parse alone: xmlReadMemory\n",
      LIBXML_DOTTED_VERSION);
  std::printf(
      "pugixml %d.%d: xml_document::load_file(path) (parse_default, encoding_auto) + "
      "destructor; parse alone: load_buffer (copies the bytes)\n",
      PUGIXML_VERSION / 1000, PUGIXML_VERSION % 1000 / 10);
  std::printf(
      "whole process: a fresh process per side reads the file once and ends, timed from "
      "its start to its end, the sides in turns; libqrncore's tree asks for huge pages, so "
      "pugixml runs both as it comes and with GLIBC_TUNABLES=%s\n",
      kMallocHugePages);
  std::printf(
      "peak: VmHWM above the baseline of that process (the highest of its runs), and its "
      "whole peak resident memory; parse alone with the input already in memory (peak "
      "reset)\n");

  bool ok = written;
  if (!written) std::fprintf(stderr, "cannot write the documents in %s\n", folder.c_str());
  for (std::size_t i = 0; ok && i < docs.size(); ++i)
    ok = measure(self, docs[i], rounds, wrongPeer);

  for (const Document& d : docs) unlink(d.in.path.c_str());
  rmdir(folder.c_str());
  xmlCleanupParser();
  return ok ? 0 : 1;
}
