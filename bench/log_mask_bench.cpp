// The cost of logging a child's output with and without a password to
// mask: Log::Output against the masking it replaced (held back as far as a
// later mask could complete a password, every password compared at every
// byte), kept below as it was. Each case runs the two in turns, RUNS times
// each, in one process; the output goes to a log file on /dev/null in
// 4 KiB reads, as a child's pipe delivers it.
//
//   log_mask_bench [RUNS [CASE]]     (RUNS 5; CASE stars|dpkg|dpkg-secret)
//
// Prints every run and, per case and algorithm, the median wall and CPU
// time (this process, all threads) and the ratio old / new.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/Log.h"
#include "common/StringUtils.h"

namespace {

// ---- The masking as it was -------------------------------------------------

namespace before {

std::string masked(const std::string& text)
{
    if (Log::secrets.empty())
        return text;
    std::string out;
    out.reserve(text.size());
    size_t stars = 0;
    for (size_t at = 0; at < text.size() || stars > 0;) {
        if (stars > 0) {
            out += '*';
            --stars;
        } else {
            out += text[at++];
        }
        size_t found = 0;
        for (const std::string& secret : Log::secrets)
            if (secret.size() > found && secret.size() <= out.size() && secret.back() == out.back() &&
                out.compare(out.size() - secret.size(), secret.size(), secret) == 0)
                found = secret.size();
        if (found > 0) {
            out.resize(out.size() - found);
            stars += 3;
        }
    }
    return out;
}

bool cutsCharacter(const std::string& text, size_t from)
{
    size_t lead = from;
    while (lead > 0 && from - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return false;
    const unsigned char c = text[--lead];
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : (c & 0xF0) == 0xE0 ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    return from - lead < length;
}

bool maskMayReachBack(const std::string& text, size_t from)
{
    for (const std::string& secret : Log::secrets) {
        for (size_t star = secret.find('*', 1); star != std::string::npos; star = secret.find('*', star + 1)) {
            for (size_t i = from > star ? from - star : 0; i < from && i + star < text.size(); ++i)
                if (text.compare(i, star, secret, 0, star) == 0)
                    return true;
        }
    }
    return false;
}

size_t held_from(const std::string& text, bool wholeCharacters)
{
    size_t longest = 0;
    bool multiline = false;
    for (const std::string& secret : Log::secrets) {
        longest = std::max(longest, secret.size());
        multiline = multiline || secret.find('\n') != std::string::npos;
    }
    size_t from = text.size();
    if (longest >= 2) {
        from = text.size() > longest - 1 ? text.size() - (longest - 1) : 0;
        size_t lineEnd = multiline ? std::string::npos : text.rfind('\n');
        if (lineEnd != std::string::npos && lineEnd >= from)
            from = lineEnd + 1;
    }
    while (from > 0 && ((wholeCharacters && cutsCharacter(text, from)) || maskMayReachBack(text, from)))
        --from;
    return from;
}

std::string masked_ahead_of(std::string& held, const std::string& more, bool wholeCharacters)
{
    std::string joined = masked(held + more);
    size_t from = held_from(joined, wholeCharacters);
    held = joined.substr(from);
    joined.resize(from);
    return joined;
}

std::string strip_control(const char* bytes, size_t length)
{
    const std::string text(bytes, length);
    std::string out;
    out.reserve(length);
    for (size_t at = 0; at < length;) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (c >= 0x20 || c == 0x0A)
                out += static_cast<char>(c);
            ++at;
            continue;
        }
        size_t size = utf8Length(text, at);
        if (size == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text, at, size);
            at += size;
        }
    }
    return out;
}

void writeRaw(const std::string& text)
{
    if (!text.empty() && Log::file)
        *Log::file << text;
}

class Output {
public:
    explicit Output(int level) : level(level) {}
    ~Output() { flush(); }

    void write(const char* bytes, size_t length)
    {
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        if (level > Log::file_level)
            return;
        std::string ready = masked_ahead_of(held, std::string(bytes, length), true);
        std::string shown = masked_ahead_of(filtered, strip_control(ready.data(), ready.size()), false);
        if (!shown.empty()) {
            Log::stream record(level, false);
            writeRaw(shown);
        }
    }

    void flush()
    {
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        if (held.empty() && filtered.empty())
            return;
        std::string rest = masked(held);
        std::string shown = masked(filtered + strip_control(rest.data(), rest.size()));
        held.clear();
        filtered.clear();
        Log::stream record(level, false);
        writeRaw(shown);
    }

private:
    int level;
    std::string held;
    std::string filtered;
};

}  // namespace before

// ---- The cases -------------------------------------------------------------

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
};

// What dpkg prints while it installs, about 50 MB of it; with a secret, a
// proxy address holding the password now and then.
std::string dpkgLike(bool secret)
{
    std::string text;
    text.reserve(50u << 20);
    for (unsigned i = 0; text.size() < (50u << 20); ++i) {
        const std::string name = "libtarvo-part" + std::to_string(i % 4000);
        const std::string version = std::to_string(i % 7) + "." + std::to_string(i % 13) + "-" + std::to_string(i % 3);
        text += "Preparing to unpack .../" + name + "_" + version + "_amd64.deb ...\n";
        text += "Unpacking " + name + ":amd64 (" + version + ") over (" + version + "~1) ...\n";
        text += "Setting up " + name + ":amd64 (" + version + ") ...\n";
        if (i % 50 == 0)
            text += "Processing triggers for man-db (2.11.2-2) ...\n";
        if (secret && i % 1000 == 0)
            text += "Get:1 http://tarvo:Proxy-Pa55word@proxy.example:3128 stable InRelease [151 kB]\n";
    }
    return text;
}

double cpuSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figure {
    double wall;
    double cpu;
};

template <typename Out>
Figure run(const Case& c)
{
    Log::secrets = c.secrets;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = cpuSeconds();
    {
        Out output(1);
        for (size_t at = 0; at < c.text.size(); at += 4096)
            output.write(c.text.data() + at, std::min<size_t>(4096, c.text.size() - at));
    }
    Log::flush();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpuSeconds() - cpu};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    Log::stderr_level = -1;
    Log::open("/dev/null", false);

    std::vector<Case> cases;
    if (only.empty() || only == "stars")
        cases.push_back({"stars", std::string(4u << 20, '*'), {"**Pass9"}});
    if (only.empty() || only == "dpkg")
        cases.push_back({"dpkg", dpkgLike(false), {}});
    if (only.empty() || only == "dpkg-secret")
        cases.push_back({"dpkg-secret", dpkgLike(true), {"Proxy-Pa55word"}});

    std::printf("%-12s %-4s %3s %9s %9s\n", "case", "alg", "run", "wall_s", "cpu_s");
    for (const Case& c : cases) {
        std::vector<double> wall[2], cpu[2];
        for (int i = 0; i < runs; ++i) {
            // In turns, the old one first in even runs, so neither always
            // finds the caches the other left.
            for (int k = 0; k < 2; ++k) {
                const int alg = (i + k) % 2;
                const Figure f = alg == 0 ? run<before::Output>(c) : run<Log::Output>(c);
                wall[alg].push_back(f.wall);
                cpu[alg].push_back(f.cpu);
                std::printf("%-12s %-4s %3d %9.3f %9.3f\n", c.name, alg == 0 ? "old" : "new", i + 1, f.wall, f.cpu);
                std::fflush(stdout);
            }
        }
        std::printf("%-12s %.1f MB, median of %d: old wall %.3f s cpu %.3f s | new wall %.3f s cpu %.3f s | "
                    "old/new wall %.1fx cpu %.1fx\n",
                    c.name, static_cast<double>(c.text.size()) / (1 << 20), runs, median(wall[0]), median(cpu[0]),
                    median(wall[1]), median(cpu[1]), median(wall[0]) / median(wall[1]),
                    median(cpu[0]) / median(cpu[1]));
    }
    return 0;
}
