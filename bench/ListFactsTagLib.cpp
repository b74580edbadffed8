// What bench_lists holds its loader against, besides mutagen: the lengths and
// tags of a set of audio files read with TagLib, as a library scan of the
// common music players reads them: one thread per core, each taking the next
// files in turn, every file opened once through FileRef with its audio
// properties (length) and its tag (album, artist, comment, genre, year,
// title, track).
//   bench_list_facts_taglib <file holding one path a line> [threads]
// Prints one line per file, in the listing's order: path, length in seconds
// (-1 when the file cannot be read) and the seven tag texts, separated by
// tabs; a year or track of 0 (none) prints empty.
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string facts(const std::string& path)
{
    // The length as the header gives it: TagLib's default style, which for
    // MP3 (a Xing or Info header) and WAV reads what the accurate one reads.
    const TagLib::FileRef f(path.c_str(), true, TagLib::AudioProperties::Average);
    std::string line = path;
    if (f.isNull() || !f.audioProperties()) {
        line += "\t-1\t\t\t\t\t\t\t";
        return line;
    }
    char length[32];
    std::snprintf(length, sizeof length, "\t%.3f", f.audioProperties()->lengthInMilliseconds() / 1000.0);
    line += length;
    const TagLib::Tag* t = f.tag();
    auto text = [&](const TagLib::String& s) {
        line += '\t';
        line += s.to8Bit(true);
    };
    auto number = [&](unsigned n) {
        line += '\t';
        if (n != 0)
            line += std::to_string(n);
    };
    if (!t) {
        line += "\t\t\t\t\t\t\t";
        return line;
    }
    text(t->album());
    text(t->artist());
    text(t->comment());
    text(t->genre());
    number(t->year());
    text(t->title());
    number(t->track());
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <listing> [threads]\n", argv[0]);
        return 2;
    }
    std::ifstream listing(argv[1]);
    if (!listing) {
        std::fprintf(stderr, "%s cannot be read\n", argv[1]);
        return 1;
    }
    std::vector<std::string> paths;
    for (std::string p; std::getline(listing, p);)
        if (!p.empty())
            paths.push_back(p);
    const unsigned threads =
        argc > 2 ? unsigned(std::max(1, std::atoi(argv[2]))) : std::max(1u, std::thread::hardware_concurrency());

    // Files are taken a few at a time, so that no thread idles while
    // another still has a long share.
    constexpr size_t kTake = 16;
    std::vector<std::string> lines(paths.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            for (size_t first; (first = next.fetch_add(kTake)) < paths.size();)
                for (size_t k = first; k < std::min(paths.size(), first + kTake); ++k)
                    lines[k] = facts(paths[k]);
        });
    for (std::thread& t : pool)
        t.join();

    std::string out;
    out.reserve(paths.size() * 96);
    for (const std::string& l : lines) {
        out += l;
        out += '\n';
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
