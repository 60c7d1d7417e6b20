// Exclusion globs, matched by running the glob as a small automaton over the
// name: linear in the name's length whatever the stars, so that a deep tree's
// long paths cost no backtracking.
#include "exclusions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host {

// Compiles exclusion globs into token lists and tests entry paths against them. Parsing also
// settles whether a glob applies to the whole relative path or only to the last component, and
// whether it is limited to directories; matching applies those two decisions before it runs the
// tokens over the text. A set of globs excludes an entry at the first one that matches. Exclusion
// files are only split into lines here, so a malformed glob in one is reported when it is added to
// a set, not when the file is read.
Result<ExcludeGlob> ExcludeGlob::parse(std::string_view text) {
    ExcludeGlob g;
    g.text_ = std::string(text);
    std::string_view p = text;
    if (!p.empty() && p.back() == '/') {
        g.dir_only_ = true;
        p.remove_suffix(1);
    }
    if (!p.empty() && p.front() == '/') {
        g.on_path_ = true;
        p.remove_prefix(1);
    }
    if (p.empty())
        return Error{"Cannot use the exclusion \"" + g.text_ + "\"", "it matches nothing"};
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            g.tokens_.push_back({Op::Char, p[++i]});
            // An escaped slash is still a separator in the text being matched, so it anchors the
            // glob to the path as a plain one does.
            if (p[i] == '/') g.on_path_ = true;
        } else if (c == '*') {
            if (i + 1 < p.size() && p[i + 1] == '*') {
                while (i + 1 < p.size() && p[i + 1] == '*') ++i;
                Token t{Op::Globstar};
                // With this set, the next token is the '/' itself, so the position two past this
                // one exists; the matcher's jump to i + 2 relies on that.
                t.skip_slash = i + 1 < p.size() && p[i + 1] == '/';
                g.tokens_.push_back(t);
            } else {
                g.tokens_.push_back({Op::Star});
            }
        } else if (c == '?') {
            g.tokens_.push_back({Op::One});
        } else if (c == '[') {
            // A class runs to the first ']' after its first character; without
            // one the '[' is a plain character.
            std::size_t j = i + 1;
            Token t{Op::Class};
            if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
                t.negate = true;
                ++j;
            }
            // A ']' at this position is a member, not the end: "[]a]" holds ']' and 'a'.
            std::size_t first = j;
            bool closed = false;
            for (; j < p.size(); ++j) {
                if (p[j] == ']' && j > first) {
                    closed = true;
                    break;
                }
                char lo = p[j];
                if (lo == '\\' && j + 1 < p.size()) lo = p[++j];
                char hi = lo;
                // A '-' just before the closing ']' is a plain member: "[a-z]" stores the pair
                // "az", while "[a-]" stores "aa" and "--".
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
                    hi = p[j + 2];
                    if (hi == '\\' && j + 3 < p.size()) {
                        hi = p[j + 3];
                        // Steps over the backslash too, so that j ends on the range's upper
                        // character.
                        ++j;
                    }
                    j += 2;
                }
                t.set += lo;
                t.set += hi;
            }
            if (closed) {
                g.tokens_.push_back(std::move(t));
                i = j;
            } else {
                // i has not moved, so the characters after the '[' are parsed again as ordinary
                // tokens and a '/' among them still anchors the glob.
                g.tokens_.push_back({Op::Char, '['});
            }
        } else {
            if (c == '/') g.on_path_ = true;
            g.tokens_.push_back({Op::Char, c});
        }
    }
    return g;
}

bool ExcludeGlob::match(std::string_view s) const {
    // States are token positions; tokens_.size() is the accepting one. A state
    // is "fresh" when reached other than by a star consuming a character: only
    // a fresh "**/" may match nothing, so "a/**/b" takes "a/b" but not "a/xb".
    const std::size_t n = tokens_.size();
    std::vector<char> cur(n + 1, 0), fresh(n + 1, 0), next(n + 1, 0), next_fresh(n + 1, 0);
    // Adds the positions reachable without consuming a character. One ascending pass is enough
    // because each such step leads forward.
    auto close = [&](std::vector<char>& st, std::vector<char>& fr) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!st[i]) continue;
            const Token& t = tokens_[i];
            if (t.op == Op::Star || t.op == Op::Globstar) st[i + 1] = fr[i + 1] = 1;
            if (t.op == Op::Globstar && t.skip_slash && fr[i]) st[i + 2] = fr[i + 2] = 1;
        }
    };
    cur[0] = fresh[0] = 1;
    close(cur, fresh);
    for (char c : s) {
        std::fill(next.begin(), next.end(), 0);
        std::fill(next_fresh.begin(), next_fresh.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!cur[i]) continue;
            const Token& t = tokens_[i];
            bool stay = false, advance = false;
            switch (t.op) {
                case Op::Char:
                    advance = c == t.c;
                    break;
                case Op::One:
                    advance = c != '/';
                    break;
                case Op::Star:
                    stay = c != '/';
                    break;
                case Op::Globstar:
                    stay = true;
                    break;
                case Op::Class: {
                    // Leaves before the negation is applied; otherwise "[!a]" would match a '/'.
                    if (c == '/') break;
                    // Compared as unsigned bytes, so that ranges above 127 keep their order where
                    // char is signed.
                    auto u = static_cast<unsigned char>(c);
                    bool in = false;
                    for (std::size_t k = 0; k + 1 < t.set.size() && !in; k += 2)
                        in = u >= static_cast<unsigned char>(t.set[k]) &&
                             u <= static_cast<unsigned char>(t.set[k + 1]);
                    advance = in != t.negate;
                    break;
                }
            }
            if (stay) next[i] = 1;
            if (advance) next[i + 1] = next_fresh[i + 1] = 1;
            any = any || stay || advance;
        }
        if (!any) return false;
        close(next, next_fresh);
        cur.swap(next);
        fresh.swap(next_fresh);
    }
    // The accepting position has no outgoing step, so it is set here only if the glob consumed the
    // whole text.
    return cur[n] != 0;
}

bool ExcludeGlob::matches(std::string_view path, bool is_dir) const {
    if (dir_only_ && !is_dir) return false;
    if (on_path_) return match(path);
    // "*.tmp" is tried on "b.tmp" for the path "a/b.tmp"; a path without a slash is already the
    // name.
    auto slash = path.rfind('/');
    return match(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Status Exclusions::add(std::string_view glob) {
    auto g = ExcludeGlob::parse(glob);
    if (!g) return g.status();
    // Read before the glob is moved from on the next line. A glob that fails to parse has returned
    // by now, leaving the set unchanged.
    needs_path_ = needs_path_ || g->on_path();
    globs_.push_back(std::move(g.value()));
    return {};
}

bool Exclusions::excludes(std::string_view path, bool is_dir) const {
    for (const auto& g : globs_)
        if (g.matches(path, is_dir)) return true;
    return false;
}

std::vector<std::string> Exclusions::texts() const {
    std::vector<std::string> out;
    for (const auto& g : globs_) out.push_back(g.text());
    return out;
}

std::vector<std::string> parse_exclude_lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline empties the text, which ends the loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Dropping '\r' lets files with CRLF line ends give the same globs.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        auto first = line.find_first_not_of(" \t");
        // A glob that begins with '#' can be written "\#name": the line is kept, and the parser
        // takes the '#' literally.
        if (first == std::string_view::npos || line[first] == '#') continue;
        out.emplace_back(line);
    }
    return out;
}

Result<std::vector<std::string>> read_exclude_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"Cannot read the exclusion file " + file.string(), std::strerror(errno)};
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Error{"Cannot read the exclusion file " + file.string(), std::strerror(errno)};
    return parse_exclude_lines(text);
}

}  // namespace host
