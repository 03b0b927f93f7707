// iaea-phsp convert: one phase space written in another format through the library's conversion.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <iaea_phsp/convert.h>

#include "outputs.h"
#include "phase_space.h"
#include "tool.h"

namespace iaea_tool {

namespace {

// A format by the name the options give it.
struct format_name {
  const char* name;
  int32_t code;
  bool writable;
};

constexpr format_name format_names[] = {{"iaea", IAEA_FORMAT_IAEA, true},
                                        {"mcpl", IAEA_FORMAT_MCPL, true},
                                        {"egs", IAEA_FORMAT_EGS, true},
                                        {"topas", IAEA_FORMAT_TOPAS, true},
                                        {"topas-ascii", IAEA_FORMAT_TOPAS_ASCII, true},
                                        {"topas-limited", IAEA_FORMAT_TOPAS_LIMITED, false}};

// The names of the formats, for a message: "iaea, mcpl, ... or LAST".
std::string format_list(bool writing) {
  std::vector<std::string> names;
  for (const format_name& f : format_names)
    if (f.writable || !writing) names.push_back(f.name);
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i)
    list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return list;
}

// The code of format `name` (IAEA_FORMAT_FROM_NAME for an empty name), or false after a message
// when the name is none of those the option takes.
bool format_of_option(const std::string& name, const char* option, bool writing, int32_t& code) {
  code = IAEA_FORMAT_FROM_NAME;
  if (name.empty()) return true;
  for (const format_name& f : format_names)
    if (name == f.name && (f.writable || !writing)) {
      code = f.code;
      return true;
    }
  std::fprintf(stderr, "iaea-phsp convert: %s takes %s, not %s\n", option,
               format_list(writing).c_str(), name.c_str());
  return false;
}

// `name` without `extension` at its end, when it ends so and is more than it.
bool strip(std::string& name, const std::string& extension) {
  if (name.size() <= extension.size() ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return false;
  name.resize(name.size() - extension.size());
  return true;
}

// The base name of a TOPAS phase space given as NAME, NAME.header or NAME.phsp.
std::string topas_base(const std::string& name) {
  std::string base = name;
  if (!strip(base, ".header")) strip(base, ".phsp");
  return base;
}

// The extension of a file of one file's format that its name ends in, or "": .mcpl.gz and .mcpl
// for MCPL, .egsphsp and what follows it for EGS.
std::string single_extension(const std::string& name, int32_t format) {
  const std::size_t slash = name.rfind('/');
  const std::size_t own = slash == std::string::npos ? 0 : slash + 1;
  if (format == IAEA_FORMAT_EGS) {
    const std::size_t at = name.rfind(".egsphsp");
    return at != std::string::npos && at > own ? name.substr(at) : std::string();
  }
  for (const char* extension : {".mcpl.gz", ".mcpl"}) {
    std::string base = name;
    if (strip(base, extension) && base.size() > own) return extension;
  }
  return {};
}

bool two_files(int32_t format) {
  return format == IAEA_FORMAT_IAEA || format == IAEA_FORMAT_TOPAS ||
         format == IAEA_FORMAT_TOPAS_ASCII || format == IAEA_FORMAT_TOPAS_LIMITED;
}

// The files of an output of `format` named `name`.
output_files output_of(const std::string& name, int32_t format) {
  if (format == IAEA_FORMAT_IAEA) return iaea_output(base_name(name));
  if (two_files(format)) {
    const std::string base = topas_base(name);
    return {base, base, {".phsp", ".header"}, false};
  }
  const std::string extension = single_extension(name, format);
  return {name, name.substr(0, name.size() - extension.size()), {extension}, false};
}

// The files an input named `name` may stand for: those of its format, or when its name tells
// none those of the formats that its files may tell (not the name itself, which no reader
// takes then).
input_files input_of(const std::string& name, int32_t format) {
  input_files in{name, {}};
  if (format == IAEA_FORMAT_IAEA || format == IAEA_FORMAT_FROM_NAME)
    for (const char* extension : {".IAEAheader", ".IAEAphsp"})
      in.files.push_back(file_of(base_name(name), extension));
  if ((two_files(format) && format != IAEA_FORMAT_IAEA) || format == IAEA_FORMAT_FROM_NAME)
    for (const char* extension : {".header", ".phsp"})
      in.files.push_back(topas_base(name) + extension);
  if (!two_files(format) && format != IAEA_FORMAT_FROM_NAME) in.files.push_back(name);
  return in;
}

// The first of `files` that exists and is not a regular file (a FIFO, a device), or "".
std::string irregular_file(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    struct stat status {};
    if (!file.empty() && ::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
      return file;
  }
  return {};
}

bool any_exists(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    struct stat status {};
    if (!file.empty() && ::stat(file.c_str(), &status) == 0) return true;
  }
  return false;
}

// The user flags of an MCPL output as --userflags names them: history, latch31, extralong:I.
constexpr const char* extralong_prefix = "extralong:";
bool userflags_of(const std::string& text, iaea_convert_options& options) {
  if (text == "history") {
    options.userflags = IAEA_USERFLAGS_HISTORY;
    return true;
  }
  if (text == "latch31") {
    options.userflags = IAEA_USERFLAGS_LATCH31;
    return true;
  }
  const std::string prefix = extralong_prefix;
  if (text.size() == prefix.size() + 1 && text.compare(0, prefix.size(), prefix) == 0 &&
      text.back() >= '0' && text.back() < '0' + IAEA_NUM_EXTRA_LONG) {
    options.userflags = IAEA_USERFLAGS_EXTRALONG;
    options.userflags_extralong = text.back() - '0';
    return true;
  }
  std::fprintf(stderr,
               "iaea-phsp convert: --userflags takes history, latch31 or extralong:I (I 0 to %d), "
               "not %s\n",
               IAEA_NUM_EXTRA_LONG - 1, text.c_str());
  return false;
}

// A text of the library's, fetched by call(text, capacity, length, result), which may cut it:
// then asked for again with room for the whole.
constexpr int64_t first_text_room = 256;
template <typename Call>
std::string library_text(Call call) {
  std::string text(first_text_room, '\0');
  int64_t length = 0;
  int32_t result = IAEA_CONVERT_DONE;
  for (;;) {
    const int64_t capacity = static_cast<int64_t>(text.size());
    call(text.data(), &capacity, &length, &result);
    if (result == IAEA_CONVERT_CUT && length >= capacity) {
      text.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (result != IAEA_CONVERT_DONE && result != IAEA_CONVERT_CUT) return {};
    text.resize(static_cast<std::size_t>(std::min(length, capacity - 1)));
    return text;
  }
}

// The words of the conversion's latest failure, or of the latest opening's with NULL.
std::string last_message(const iaea_conversion* conversion) {
  return library_text([&](char* text, const int64_t* capacity, int64_t* length, int32_t* result) {
    iaea_convert_last_message(conversion, text, capacity, length, result);
  });
}

std::string report_of(const iaea_conversion* conversion, int32_t form) {
  return library_text([&](char* text, const int64_t* capacity, int64_t* length, int32_t* result) {
    iaea_convert_report(conversion, &form, text, capacity, length, result);
  });
}

// The exit status of a failure of the library's conversion calls.
int status_of(int32_t result) {
  return result == IAEA_CONVERT_INPUT_UNREADABLE || result == IAEA_CONVERT_OUTPUT_FAILED
             ? status_failed
             : status_refused;
}

// `text` ending in one line end.
std::string as_lines(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

struct conversion_free {
  void operator()(iaea_conversion* conversion) const { iaea_convert_free(conversion); }
};
using conversion_ptr = std::unique_ptr<iaea_conversion, conversion_free>;

}  // namespace

// The options are checked, and the output refused when it exists or is the input, before
// anything is made; the library then reads IN and writes OUT's temporary a block at a time, and
// OUT takes its name once the library has finished it.
int run_convert(const convert_options& options) {
  keep_library_messages();
  // An empty name would stand for the hidden files .IAEAheader and .IAEAphsp.
  for (const auto& [name, what] : {std::pair{&options.in, "input"}, {&options.out, "output"}})
    if (name->empty()) {
      std::fprintf(stderr, "iaea-phsp convert: the %s's name is empty\n", what);
      return status_refused;
    }
  iaea_convert_options settings{};
  if (!format_of_option(options.from, "--from", false, settings.from_format) ||
      !format_of_option(options.to, "--to", true, settings.to_format))
    return status_refused;
  // A FIFO or a device would hold the conversion up, or feed it what is no phase space; the
  // library's look at the files that may tell the format opens them too.
  const auto refuse_irregular = [&](const input_files& files) {
    const std::string file = irregular_file(files.files);
    if (file.empty()) return false;
    std::fprintf(stderr,
                 "iaea-phsp convert: cannot open phase space %s: %s is not a regular file\n",
                 options.in.c_str(), file.c_str());
    return true;
  };
  int32_t from = settings.from_format;
  if (refuse_irregular(input_of(options.in, from))) return status_failed;
  if (from == IAEA_FORMAT_FROM_NAME) {
    const int32_t reading = 1;
    iaea_format_of_name(options.in.c_str(), &reading, &from);
  }
  int32_t to = settings.to_format;
  if (to == IAEA_FORMAT_FROM_NAME) {
    const int32_t reading = 0;
    iaea_format_of_name(options.out.c_str(), &reading, &to);
  }
  settings.to_format = to;
  const input_files in = input_of(options.in, from);
  if (from == IAEA_FORMAT_FROM_NAME && !any_exists(in.files) && !any_exists({options.in})) {
    std::fprintf(stderr, "iaea-phsp convert: cannot open %s: no file of that name\n",
                 options.in.c_str());
    return status_failed;
  }
  if (refuse_irregular(in)) return status_failed;
  if (from == IAEA_FORMAT_EGS && !options.z) {
    std::fprintf(stderr,
                 "iaea-phsp convert: %s is an EGS phase space, whose particles hold no z: give "
                 "theirs with --z Z\n",
                 options.in.c_str());
    return status_refused;
  }
  if (options.z) {
    settings.z_given = 1;
    settings.z = *options.z;
  }
  settings.orig_histories = -1;
  if (options.orig_histories) {
    if (*options.orig_histories < 0) {
      std::fprintf(stderr, "iaea-phsp convert: --orig-histories must be 0 or more\n");
      return status_refused;
    }
    settings.orig_histories = *options.orig_histories;
  }
  if (options.orig_histories_from)
    settings.orig_histories_key = options.orig_histories_from->c_str();
  if (options.userflags) {
    if (to != IAEA_FORMAT_MCPL) {
      std::fprintf(stderr, "iaea-phsp convert: --userflags is for an MCPL output\n");
      return status_refused;
    }
    if (!userflags_of(*options.userflags, settings)) return status_refused;
  }
  settings.strict = options.strict ? 1 : 0;

  outputs made("convert", {output_of(options.out, to)});
  const std::string& out_name = made.name(0);
  int status = status_done;
  if (!made.may_write({in}, options.force, status)) return status;
  if (!made.create_files(0, status)) return made.fail(status);

  // Where the conversion fails, the library's words, with the output's final name for its
  // temporary's; the conversion is freed first, closing the temporary's files before they are
  // removed.
  conversion_ptr conversion;
  const auto failure = [&](int32_t result) {
    const std::string words = made.with_final_name(0, last_message(conversion.get()));
    conversion.reset();
    const std::string what = result == IAEA_CONVERT_OUTPUT_FAILED ? "cannot write " + out_name
                                                                  : "cannot convert " + options.in;
    return made.fail(status_of(result), words.empty() ? what : what + ": " + words);
  };
  iaea_conversion* opened = nullptr;
  int32_t result = IAEA_CONVERT_DONE;
  const std::string temporary = made.temporary(0);
  iaea_convert_open(options.in.c_str(), temporary.c_str(), &settings, &opened, &result);
  conversion.reset(opened);
  if (result != IAEA_CONVERT_DONE || conversion == nullptr) return failure(result);

  int64_t done = 0, total = 0;
  iaea_convert_progress(conversion.get(), &done, &total);
  progress shown(total, options.quiet);
  while (result == IAEA_CONVERT_DONE) {
    if (noted_stop_signal() != 0) {
      shown.finish();
      conversion.reset();
      return made.fail(status_failed);
    }
    int64_t taken = 0;
    iaea_convert_step(conversion.get(), &particles_per_move, &taken, &result);
    iaea_convert_progress(conversion.get(), &done, &total);
    shown.update(done);
  }
  shown.finish();
  if (result != IAEA_CONVERT_END) return failure(result);
  iaea_convert_finish(conversion.get(), &result);
  if (result != IAEA_CONVERT_DONE) return failure(IAEA_CONVERT_OUTPUT_FAILED);
  const std::string report =
      report_of(conversion.get(), options.json ? IAEA_REPORT_JSON : IAEA_REPORT_TEXT);
  conversion.reset();
  if (!made.finish(out_name, status)) return made.fail(status);
  if (options.json)
    std::fputs(as_lines(report).c_str(), stdout);
  else if (!options.quiet)
    std::fputs(as_lines(report).c_str(), stderr);
  return status_done;
}

}  // namespace iaea_tool
