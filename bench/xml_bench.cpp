// XML parsing throughput of libqrncore against expat (handlers that do
// nothing) and pugixml (DOM), on one generated document of about 20 MB.
// Prints MB/s of the document's UTF-8 bytes side by side, and our ratio to
// expat. Our parser takes wide text: the figure "parseString" is the parse
// of the already converted text, the figure "UTF-8 -> wide + parseString"
// includes the conversion through the global locale that parseFile does.

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include <expat.h>
#include <pugixml.hpp>

#include "qrncore/qrnstring.h"
#include "qrncore/qrnxmlParser.h"

namespace {

const std::size_t kDocumentBytes = 20u << 20;
const int kRounds = 7;

// A catalogue like the ones the updater reads: elements with attributes,
// short texts with entities and a few non-ASCII letters, comments and CDATA.
std::string MakeDocument()
{
    std::mt19937 rng(20240601);
    const char* words[] = {"driver", "printer", "update", "server", "queue", "colour", "tray",
                           "toner", "preset", "caf\xC3\xA9", "na\xC3\xAFve", "M\xC3\xBCnchen"};
    auto word = [&]() { return std::string(words[rng() % 12]); };
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog version=\"2\">\n";
    unsigned id = 0;
    while (s.size() < kDocumentBytes) {
        ++id;
        s += "  <product id=\"" + std::to_string(id) + "\" type=\"" + word() + "\" version=\"" +
             std::to_string(rng() % 10) + "." + std::to_string(rng() % 100) + "." + std::to_string(rng() % 1000) +
             "\">\n";
        s += "    <name>Tavro " + word() + " &amp; " + word() + "</name>\n";
        s += "    <description lang=\"en\">";
        int n = 8 + static_cast<int>(rng() % 24);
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

double Seconds(const std::function<void()>& run)
{
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void XMLCALL OnStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL OnEnd(void*, const XML_Char*) {}
void XMLCALL OnText(void*, const XML_Char*, int) {}

}  // namespace

int main()
{
    std::setlocale(LC_ALL, "C.UTF-8");
    std::locale::global(std::locale("C.UTF-8"));

    const std::string doc = MakeDocument();
    const double mb = static_cast<double>(doc.size()) / 1e6;
    QRNString wide;
    qrnasn(wide, doc);

    // Check once that every parser reads the whole document.
    {
        QRNXMLResults r;
        QRNXMLNode n = QRNXMLNode::parseString(wide.c_str(), L"catalog", &r);
        pugi::xml_document p;
        pugi::xml_parse_result pr = p.load_buffer(doc.data(), doc.size());
        if (r.error != eQRNXMLErrorNone || !pr ||
            n.nChildNode(L"product") != static_cast<int>(std::distance(p.child("catalog").children("product").begin(),
                                                                      p.child("catalog").children("product").end()))) {
            std::fprintf(stderr, "parsers disagree on the document (error %d)\n", static_cast<int>(r.error));
            return 1;
        }
    }

    // Documents are released after the clock stops, for both DOMs.
    using Clock = std::chrono::steady_clock;
    auto secs = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    double ours = 1e30;
    double release = 1e30;
    double pugi = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        {
            auto t0 = Clock::now();
            QRNXMLNode n = QRNXMLNode::parseString(wide.c_str(), nullptr, nullptr);
            auto t1 = Clock::now();
            ours = std::min(ours, secs(t0, t1));
            n = QRNXMLNode();
            release = std::min(release, secs(t1, Clock::now()));
        }
        {
            pugi::xml_document p;
            auto t0 = Clock::now();
            if (!p.load_buffer(doc.data(), doc.size())) std::abort();
            pugi = std::min(pugi, secs(t0, Clock::now()));
        }
    }
    double convert = Seconds([&] {
        QRNString w;
        qrnasn(w, doc);
    });
    double oursConv = Seconds([&] {
        QRNString w;
        qrnasn(w, doc);
        QRNXMLNode n = QRNXMLNode::parseString(w.c_str(), nullptr, nullptr);
        // Release is part of this figure: it is what a caller of parseFile pays.
    });
    double expat = Seconds([&] {
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetElementHandler(p, OnStart, OnEnd);
        XML_SetCharacterDataHandler(p, OnText);
        if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) std::abort();
        XML_ParserFree(p);
    });

    std::printf("XML parse throughput, %.1f MB document (best of %d rounds)\n", mb, kRounds);
    std::printf("  %-34s %10s %10s\n", "parser", "ms", "MB/s");
    std::printf("  %-34s %10.1f %10.1f\n", "libqrncore parseString", ours * 1e3, mb / ours);
    std::printf("  %-34s %10.1f %10s\n", "  of which release of the tree", release * 1e3, "");
    std::printf("  %-34s %10.1f %10s\n", "  of which UTF-8->wide (qrnasn)", convert * 1e3, "");
    std::printf("  %-34s %10.1f %10.1f\n", "libqrncore UTF-8->wide+parse+free", oursConv * 1e3, mb / oursConv);
    std::printf("  %-34s %10.1f %10.1f\n", "expat (empty handlers)", expat * 1e3, mb / expat);
    std::printf("  %-34s %10.1f %10.1f\n", "pugixml (DOM)", pugi * 1e3, mb / pugi);
    std::printf("  libqrncore / expat: %.2f (parseString), %.2f (with conversion and release)\n", expat / ours,
                expat / oursConv);
    return 0;
}
