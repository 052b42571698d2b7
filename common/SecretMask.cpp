#include "SecretMask.h"

#include <algorithm>
#include <deque>

SecretMask::Table::Table(const std::vector<std::string>& secrets) : list(secrets)
{
    // The trie of the passwords, then (breadth first) each state's moves
    // for the bytes it has no edge for: those of its longest proper suffix.
    next.assign(256, -1);
    depth.push_back(0);
    match.push_back(0);
    for (const std::string& secret : list) {
        if (secret.empty())
            continue;
        hold = std::max(hold, secret.size() - 1);
        multiline = multiline || secret.find('\n') != std::string::npos;
        int32_t state = 0;
        for (char ch : secret) {
            const size_t edge = static_cast<size_t>(state) * 256 + static_cast<unsigned char>(ch);
            if (next[edge] < 0) {
                next[edge] = static_cast<int32_t>(depth.size());
                depth.push_back(depth[static_cast<size_t>(state)] + 1);
                match.push_back(0);
                next.resize(next.size() + 256, -1);
            }
            state = next[edge];
        }
        match[static_cast<size_t>(state)] = 1;
    }
    std::vector<int32_t> suffix(depth.size(), 0);
    shorter.assign(depth.size(), -1);
    std::deque<int32_t> queue;
    for (size_t c = 0; c < 256; ++c) {
        int32_t& to = next[c];
        if (to < 0) {
            to = 0;
        } else {
            suffix[static_cast<size_t>(to)] = 0;
            queue.push_back(to);
        }
    }
    while (!queue.empty()) {
        const int32_t state = queue.front();
        queue.pop_front();
        const size_t row = static_cast<size_t>(state) * 256;
        const size_t tail = static_cast<size_t>(suffix[static_cast<size_t>(state)]) * 256;
        for (size_t c = 0; c < 256; ++c) {
            int32_t& to = next[row + c];
            if (to < 0) {
                to = next[tail + c];
                continue;
            }
            const int32_t s = next[tail + c];
            suffix[static_cast<size_t>(to)] = s;
            shorter[static_cast<size_t>(to)] = match[static_cast<size_t>(s)] ? s : shorter[static_cast<size_t>(s)];
            queue.push_back(to);
        }
    }
}

void SecretMask::step(unsigned char c)
{
    const int32_t from = states.empty() ? base : states.back();
    const int32_t state = table->next[static_cast<size_t>(from) * 256 + c];
    buffer += static_cast<char>(c);
    states.push_back(state);
    int32_t found = table->match[static_cast<size_t>(state)] ? state : table->shorter[static_cast<size_t>(state)];
    if (found >= 0) {
        // The longest password the text ends in that has not gone out in
        // part; with none, the byte is left out.
        const size_t room = buffer.size() - done;
        while (found >= 0 && table->depth[static_cast<size_t>(found)] > room)
            found = table->shorter[static_cast<size_t>(found)];
        const size_t cut = found >= 0 ? table->depth[static_cast<size_t>(found)] : 1;
        buffer.resize(buffer.size() - cut);
        states.resize(states.size() - cut);
        if (found >= 0)
            stars += 3;
    }
    if (buffer.size() > done + table->hold)
        done = buffer.size() - table->hold;
    if (c == '\n' && !table->multiline)
        done = buffer.size(); // no password reaches over a line end
}

void SecretMask::push(std::string_view more, std::string& out)
{
    if (!table) {
        out.append(more);
        return;
    }
    for (char ch : more) {
        step(static_cast<unsigned char>(ch));
        while (stars > 0) {
            --stars;
            step('*');
        }
        // What may no longer change goes out now and then, so that the
        // buffer stays small however long the piece is.
        if (done >= 4096) {
            out.append(buffer, 0, done);
            base = states[done - 1];
            buffer.erase(0, done);
            states.erase(states.begin(), states.begin() + static_cast<std::ptrdiff_t>(done));
            done = 0;
        }
    }
    if (done > 0) {
        out.append(buffer, 0, done);
        base = states[done - 1];
        buffer.erase(0, done);
        states.erase(states.begin(), states.begin() + static_cast<std::ptrdiff_t>(done));
        done = 0;
    }
}

void SecretMask::finish(std::string& out)
{
    out += buffer;
    buffer.clear();
    states.clear();
    base = 0;
    done = 0;
}
