/*
 * Parses a multipart form body that arrives in pieces of any size. feed appends each piece to buf_
 * and runs a state machine: Preamble, then AfterBoundary, Headers and Body for each part, until
 * the closing boundary gives Done. Part bytes leave buf_ through emit, into memory for plain
 * fields and into a temporary file for uploads. An error goes through fail, which is final. After
 * the last piece the caller needs finish to learn whether the body was complete.
 */
#include "http/multipart.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace eq::http {

namespace {

constexpr std::size_t kMaxBoundary = 200;  // RFC 2046 allows 70; some clients send more

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The parameters of a header value such as `form-data; name="a"; filename="b.xlsx"`: names in
// lower case, quoted values unquoted (a backslash escapes the next character).
std::vector<std::pair<std::string, std::string>> headerParams(std::string_view v) {
    std::vector<std::pair<std::string, std::string>> out;
    // Skips the leading value, such as "form-data". A value without any ';' has no parameters and
    // gives an empty list.
    std::size_t i = v.find(';');
    while (i != std::string_view::npos && i < v.size()) {
        ++i;  // past ';'
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
        const std::size_t eq = v.find_first_of("=;", i);
        // A piece without '=' is passed over: in "form-data; x; name=a" the search from x meets
        // ';' first, and the loop resumes there with name. With neither character left, i becomes
        // npos and the loop ends.
        if (eq == std::string_view::npos || v[eq] == ';') {
            i = eq;
            continue;
        }
        std::string name = lower(trim(v.substr(i, eq - i)));
        std::size_t j = eq + 1;
        while (j < v.size() && (v[j] == ' ' || v[j] == '\t')) ++j;
        std::string value;
        // Inside quotes a ';' is part of the value, so filename="a;b.xlsx" stays whole. If the
        // closing quote is absent, the value runs to the end of the text.
        if (j < v.size() && v[j] == '"') {
            ++j;
            while (j < v.size() && v[j] != '"') {
                // A backslash escapes only a separator character (as browsers and the
                // common servers read it), so "..\\a.txt" keeps its backslash.
                if (v[j] == '\\' && j + 1 < v.size() &&
                    std::string_view("()<>@,;:\\\"/[]?=").find(v[j + 1]) !=
                        std::string_view::npos) {
                    ++j;
                }
                value.push_back(v[j]);
                ++j;
            }
            if (j < v.size()) ++j;  // closing quote
            // Anything between the closing quote and the next ';' is ignored.
            i = v.find(';', j);
        } else {
            const std::size_t end = v.find(';', j);
            value = std::string(
                trim(v.substr(j, end == std::string_view::npos ? v.size() - j : end - j)));
            i = end;
        }
        out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    // Looks at the parameters alone, not at the media type in front of them. The first boundary
    // parameter decides, and an empty or overlong one counts as none.
    for (auto& [k, v] : headerParams(contentType)) {
        if (k == "boundary") {
            if (v.empty() || v.size() > kMaxBoundary) return std::nullopt;
            return v;
        }
    }
    return std::nullopt;
}

MultipartParser::MultipartParser(std::string boundary, Limits limits)
    : delimiter_("\r\n--" + boundary), limits_(limits) {
    // The first boundary may open the body without a preceding line break.
    buf_ = "\r\n";
}

bool MultipartParser::fail(std::string why) {
    state_ = State::Failed;
    error_ = std::move(why);
    buf_.clear();
    // Dropping the parts also lets go of their temporary files. The constant false lets callers
    // write "return fail(...)".
    parts_.clear();
    return false;
}

void MultipartParser::emit(std::string_view bytes) {
    if (bytes.empty()) return;
    // Relies on a part being there: Body is entered only after startPart has succeeded.
    FormPart& p = parts_.back();
    if (p.file) {
        p.file->write(bytes);
    } else {
        // The limit covers all plain fields together; file bytes do not count. With a limit of 100
        // and 60 used, a piece of 50 exceeds the remaining 40 and throws. Comparing with the
        // remaining room avoids a sum that could overflow.
        if (bytes.size() > limits_.maxFieldBytes - fieldBytes_) throw FieldsTooLarge{};
        fieldBytes_ += bytes.size();
        p.content.append(bytes);
    }
}

void MultipartParser::endPart() {
    // Closing at the part's end keeps a body with many uploads from holding one open descriptor
    // for each.
    if (!parts_.empty() && parts_.back().file) parts_.back().file->close();
}

bool MultipartParser::startPart(std::string_view block) {
    // Checked before a temporary file is made, so a refused part costs none.
    if (parts_.size() >= limits_.maxParts) return fail("too many parts");
    FormPart part;
    bool formData = false;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t eol = block.find("\r\n", pos);
        // The last line has no line break, because the block stops before the blank line; pos then
        // passes the end and the loop stops.
        if (eol == std::string_view::npos) eol = block.size();
        const std::string_view line = block.substr(pos, eol - pos);
        pos = eol + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
            formData = lower(trim(value.substr(0, value.find(';')))) == "form-data";
            for (auto& [k, v] : headerParams(value)) {
                // A repeated parameter overwrites the earlier one. Names must match exactly, so
                // "filename*" is ignored.
                if (k == "name") part.name = std::move(v);
                if (k == "filename") part.filename = std::move(v);
            }
        } else if (name == "content-type") {
            part.contentType = std::string(value);
        }
    }
    if (!formData || part.name.empty()) return fail("part without a form-data name");
    // A part sent with filename="" is no file here: its bytes stay in memory and count towards the
    // field limit.
    if (part.isFile()) {
        try {
            part.file = std::make_shared<TempFile>();
        } catch (const std::exception& e) {
            // Sets a failure to store the upload apart from a malformed body.
            spoolFault_ = true;
            return fail(e.what());
        }
    }
    parts_.push_back(std::move(part));
    return true;
}

bool MultipartParser::feed(std::string_view data) {
    // Returning true means no error so far, whether more input is needed or the body is done.
    if (state_ == State::Failed) return false;
    if (state_ == State::Done) return true;  // the epilogue is ignored
    buf_.append(data);
    try {
        while (true) {
            switch (state_) {
                case State::Preamble:
                case State::Body: {
                    const std::size_t at = buf_.find(delimiter_);
                    if (at == std::string::npos) {
                        // Keep what could be the start of a delimiter split across pieces.
                        const std::size_t keep = std::min(buf_.size(), delimiter_.size() - 1);
                        if (state_ == State::Body) {
                            emit(std::string_view(buf_).substr(0, buf_.size() - keep));
                        }
                        // In Preamble these bytes are dropped without emit: text before the first
                        // boundary is not part of the form.
                        buf_.erase(0, buf_.size() - keep);
                        return true;
                    }
                    if (state_ == State::Body) {
                        // Must run before the erase below, since the view points into buf_.
                        emit(std::string_view(buf_).substr(0, at));
                        endPart();
                    }
                    buf_.erase(0, at + delimiter_.size());
                    state_ = State::AfterBoundary;
                    break;
                }
                case State::AfterBoundary: {
                    // Two bytes are needed to tell the closing "--" from the rest of a boundary
                    // line.
                    if (buf_.size() < 2) return true;
                    if (buf_.compare(0, 2, "--") == 0) {
                        state_ = State::Done;
                        buf_.clear();
                        return true;
                    }
                    const std::size_t eol = buf_.find("\r\n");
                    if (eol == std::string::npos) {
                        // Bounds the wait for a line end, so a sender cannot grow buf_ without
                        // limit here.
                        if (buf_.size() > 256) return fail("malformed boundary line");
                        return true;
                    }
                    // Spaces and tabs may follow the boundary. With boundary "abc", a line
                    // "--abcd" leaves "d" here and fails.
                    if (trim(std::string_view(buf_).substr(0, eol)).size() != 0) {
                        return fail("malformed boundary line");
                    }
                    buf_.erase(0, eol + 2);
                    state_ = State::Headers;
                    break;
                }
                case State::Headers: {
                    std::size_t end = std::string::npos;
                    std::size_t skip = 0;
                    // The boundary line's own break is already gone, so a break here means an
                    // empty block, which startPart refuses for want of a name.
                    if (buf_.size() >= 2 && buf_.compare(0, 2, "\r\n") == 0) {
                        end = 0;  // no header lines at all
                        skip = 2;
                    } else if ((end = buf_.find("\r\n\r\n")) != std::string::npos) {
                        skip = end + 4;
                    }
                    if (end == std::string::npos) {
                        // Caps a header block that has not ended yet; the test after it catches
                        // one that arrived complete but too long in a single piece.
                        if (buf_.size() > limits_.maxHeaderBytes) {
                            return fail("part header too large");
                        }
                        return true;
                    }
                    if (end > limits_.maxHeaderBytes) return fail("part header too large");
                    // The block is a view into buf_, so startPart copies what it keeps before the
                    // erase that follows.
                    if (!startPart(std::string_view(buf_).substr(0, end))) return false;
                    buf_.erase(0, skip);
                    state_ = State::Body;
                    break;
                }
                case State::Done:
                    return true;
                case State::Failed:
                    return false;
            }
        }
    } catch (const FieldsTooLarge&) {
        // Leaves spoolFault_ alone: the sender exceeded a limit, and storage did not fail.
        return fail("form fields too large");
    } catch (const std::exception& e) {
        spoolFault_ = true;  // only writing a part's temporary file throws here
        return fail(e.what());
    }
}

bool MultipartParser::finish() {
    if (state_ == State::Failed) return false;
    // A body that stops early, even right after a whole part, fails here and loses the parts
    // gathered so far.
    if (state_ != State::Done) return fail("missing final boundary");
    return true;
}

}  // namespace eq::http
