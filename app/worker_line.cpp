/*
 * Turns a batch's command line into that of a one-file worker, and carries such a line as a single
 * text argument and back again. The encoder writes key=value fields parted by tabs and leaves out
 * options that were not given. The decoder walks those fields, undoes the escaping of the values
 * and gives up the whole line at the first field it cannot take. Both sides spell the keys out for
 * themselves, so a new option has to be added to each of them.
 */
#include "app/worker_line.h"

#include <charconv>
#include <vector>

#include "platform/com/line_escape.h"

namespace {

// The tab goes in front of a field unless it is the first, so the line ends without a separator.
// The value is escaped because the decoder splits at tabs before it unescapes. An '=' inside a
// value does no harm, as the decoder splits at the first one.
void Put(std::string& out, std::string_view key, std::string_view value) {
    if (!out.empty())
        out += '\t';
    out += key;
    out += '=';
    out += EscapeField(value);
}

// Flags come through here too: a bool turns into 0 or 1, the two spellings Flag accepts.
void Put(std::string& out, std::string_view key, int64_t value) {
    Put(out, key, std::to_string(value));
}

// The number must fill the whole text: "12x", an empty text and a value outside T's range are all
// refused.
template <typename T> bool Number(std::string_view text, T* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

bool Flag(std::string_view text, bool* value) {
    if (text != "0" && text != "1")
        return false;
    *value = text == "1";
    return true;
}

} // namespace

CommandLine WorkerCommandLine(const CommandLine& batch, const std::string& file) {
    // Starts from a full copy, so options not set below reach the worker as the batch had them.
    CommandLine line = batch;
    line.action = CommandLine::Action::Batch;
    line.worker = true;
    line.noWindow = true;
    line.jobs = 1;
    line.files = {file};
    line.unreadableFolders = 0; // the batch's to tell
    return line;
}

std::string EncodeWorkerCommandLine(const CommandLine& line) {
    std::string out;
    Put(out, "file", line.files.empty() ? std::string() : line.files.front());
    if (line.modeGiven)
        Put(out, "mode", ModeName(line.mode));
    if (line.qualityGiven)
        Put(out, "quality", line.quality);
    if (line.keep)
        Put(out, "keep", 1);
    if (const auto& c = line.choices) {
        Put(out, "choice.mode", ModeName(c->mode));
        Put(out, "choice.change", c->changeWavFormat);
        Put(out, "choice.wav", c->wavFormat);
        Put(out, "choice.mp3", c->mp3Format);
        Put(out, "choice.wma", c->wmaFormat);
        Put(out, "choice.riff", c->riff);
        Put(out, "choice.flac", c->flacLevel);
        Put(out, "choice.opus", c->opusFormat);
        Put(out, "choice.aac", c->aacFormat);
    }
    return out;
}

std::optional<CommandLine> DecodeWorkerCommandLine(std::string_view text) {
    CommandLine line;
    line.action = CommandLine::Action::Batch;
    line.worker = true;
    line.noWindow = true;
    line.jobs = 1;
    bool file = false;
    BatchChoices choices;
    bool anyChoice = false;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\t'), text.size());
        const std::string_view field = text.substr(0, end);
        // After the last field `end` is already text.size(), so the step past the tab is clamped;
        // remove_prefix must not go beyond the end.
        text.remove_prefix(std::min(end + 1, text.size()));
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = field.substr(0, eq);
        std::string value;
        if (!UnescapeField(field.substr(eq + 1), &value))
            return std::nullopt;
        bool ok = true;
        if (key == "file") {
            line.files = {value};
            file = true;
        } else if (key == "mode") {
            ok = line.modeGiven = ModeFromName(value, &line.mode);
        } else if (key == "quality") {
            ok = line.qualityGiven = Number(value, &line.quality);
        } else if (key == "keep") {
            ok = Flag(value, &line.keep);
        } else if (key.starts_with("choice.")) {
            anyChoice = true;
            // Drops the seven characters of "choice.", so "choice.mp3" is looked up as "mp3".
            const std::string_view name = key.substr(7);
            if (name == "mode")
                ok = ModeFromName(value, &choices.mode);
            else if (name == "change")
                ok = Flag(value, &choices.changeWavFormat);
            else if (name == "wav")
                ok = Number(value, &choices.wavFormat);
            else if (name == "mp3")
                ok = Number(value, &choices.mp3Format);
            else if (name == "wma")
                ok = Number(value, &choices.wmaFormat);
            else if (name == "riff")
                ok = Flag(value, &choices.riff);
            else if (name == "flac")
                ok = Number(value, &choices.flacLevel);
            else if (name == "opus")
                ok = Number(value, &choices.opusFormat);
            else if (name == "aac")
                ok = Number(value, &choices.aacFormat);
            else
                ok = false;
        } else {
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    if (!file || line.files.front().empty())
        return std::nullopt;
    // One choice key is enough to set the choices; those without a key keep the defaults of
    // BatchChoices.
    if (anyChoice)
        line.choices = choices;
    return line;
}
