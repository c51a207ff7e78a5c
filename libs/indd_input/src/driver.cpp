#include "driver/driver.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "images/convert.h"
#include "images/decode.h"
#include "indd/indd.h"
#include "support/fs.h"
#include "support/numbers.h"
#include "support/utf8.h"
#include "support/worker.h"

namespace driver {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The count behind INDD002: graphics named by all unused previews.
uint64_t preview_graphics(const std::vector<indd::InddPreview>& previews) {
  uint64_t n = 0;
  for (const auto& p : previews) n += p.graphic_ids.size();
  return n;
}

// The package an INDD file is written to names each object "u" and its uid in hexadecimal: a
// message about one names the uid, as the INDD reader's own messages do. Only an id after the
// noun of an object is one ("frame ue8", "story ud6:").
std::string with_indd_ids(const std::string& message) {
  static constexpr std::string_view kNouns[] = {"story", "frame", "shape", "table", "group", "cell", "graphic", "link"};
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::string out;
  size_t copied = 0;
  for (size_t at = message.find(" u"); at != std::string::npos; at = message.find(" u", at + 1)) {
    const size_t begin = at + 2;
    size_t end = begin;
    while (end < message.size() && is_hex(message[end])) ++end;
    if (end == begin || end - begin > 8) continue;
    if (end < message.size() && std::string_view(" :;,)").find(message[end]) == std::string_view::npos) continue;
    const size_t space = at == 0 ? std::string::npos : message.rfind(' ', at - 1);
    const size_t word = space == std::string::npos ? 0 : space + 1;
    if (std::find(std::begin(kNouns), std::end(kNouns), std::string_view(message).substr(word, at - word)) ==
        std::end(kNouns))
      continue;
    out.append(message, copied, begin - 1 - copied);
    out += std::to_string(std::stoul(message.substr(begin, end - begin), nullptr, 16));
    copied = end;
  }
  return out.append(message, copied);
}

}  // namespace

uint64_t count_blocks(const udm::Document& document) {
  uint64_t n = 0;
  for (const auto& s : document.sections) n += s.body.size();
  return n;
}

uint64_t count_pages(const udm::Document& document) {
  if (const udm::PropertyValue* v = document.meta.counters.get("page_count")) {
    if (const double* d = v->as_number(); d && *d >= 0) return support::truncate_to<uint64_t>(*d);
  }
  uint64_t n = 0;
  for (const auto& s : document.sections) n += s.pages.size();
  return n;
}

std::vector<udm::ModelDiagnostic> indd_reading_diagnostics(std::vector<std::string> warnings,
                                                           std::vector<std::string> notes, size_t preview_count,
                                                           uint64_t preview_graphic_count) {
  std::vector<udm::ModelDiagnostic> out;
  out.reserve(warnings.size() + notes.size() + 1);
  for (auto& w : warnings) out.push_back({"INDD001", std::move(w), std::nullopt, udm::Severity::Warning});
  for (auto& n : notes) out.push_back({"INDD001", std::move(n), std::nullopt, udm::Severity::Info});
  if (preview_count != 0) {
    out.push_back({"INDD002",
                   std::to_string(preview_count) + " InDesign preview(s) for " + std::to_string(preview_graphic_count) +
                       " graphic(s) whose file the document does not hold are not used; missing links stay missing",
                   std::nullopt, udm::Severity::Info});
  }
  return out;
}

std::string InputError::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Io>) return "reading " + e.path + ": " + support::error_text(e.source);
        else if constexpr (std::is_same_v<T, UnknownFormat>)
          return e.path + " is neither an IDML package nor an INDD/INDT file";
        else if constexpr (std::is_same_v<T, Indd>) return "converting INDD " + e.path + " to IDML: " + e.message;
        else return "parsing " + e.path + ": " + e.source.display();
      },
      value);
}

std::string InputError::debug() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Io>)
          return "Io { path: " + quoted(e.path) + ", source: " + quoted(support::error_text(e.source)) + " }";
        else if constexpr (std::is_same_v<T, UnknownFormat>) return "UnknownFormat { path: " + quoted(e.path) + " }";
        else if constexpr (std::is_same_v<T, Indd>)
          return "Indd { path: " + quoted(e.path) + ", message: " + quoted(e.message) + " }";
        else return "Idml { path: " + quoted(e.path) + ", source: " + std::string(e.source.name()) + " }";
      },
      value);
}

std::string DriverError::display() const {
  std::string out;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i) out += ": ";
    out += chain[i];
  }
  return out;
}

namespace {

// The reading diagnostics' first error, when the document has no body left: a document whose
// only story could not be read is a failure, not an empty success. An empty document without
// an error still converts.
std::optional<std::string> unreadable_body(const udm::Document& document,
                                           const std::vector<udm::ModelDiagnostic>& diagnostics) {
  if (count_blocks(document) != 0) return std::nullopt;
  for (const udm::ModelDiagnostic& d : diagnostics)
    if (d.severity == udm::Severity::Error) return d.message;
  return std::nullopt;
}

// Whether the file's name ends in ".idml", in any case.
bool named_idml(const std::filesystem::path& input) {
  const std::string extension = input.extension().native();
  static constexpr std::string_view kIdml = ".idml";
  return extension.size() == kIdml.size() && std::equal(extension.begin(), extension.end(), kIdml.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// What the conversion was doing, for the message of one that ran out of memory.
enum class Stage { Reading, Parsing, Writing };

std::expected<ConversionOutput, DriverError> convert(const std::filesystem::path& input, const DriverOptions& options,
                                                     Stage& stage);

}  // namespace

std::expected<ConversionOutput, DriverError> convert_document(const std::filesystem::path& input,
                                                              const DriverOptions& options) {
  Stage stage = Stage::Reading;
  try {
    return convert(input, options, stage);
  } catch (const std::bad_alloc&) {
    const char* doing = stage == Stage::Reading   ? "reading "
                        : stage == Stage::Parsing ? "parsing "
                                                  : "writing the DOCX of ";
    return std::unexpected(DriverError::of(doing + support::path_text(input))
                               .caused_by("out of memory: the document is too large to convert"));
  }
}

namespace {

std::expected<ConversionOutput, DriverError> convert(const std::filesystem::path& input, const DriverOptions& options,
                                                     Stage& stage) {
  // An IDML package is read on the shared worker beside this thread: the worker is woken now, so
  // that it is up by the time the file is read and its task comes. The name only guesses the
  // road: the file's first bytes decide it.
  if (named_idml(input)) support::SharedWorker::wake_ahead();
  idml::IdmlOptions idml_options{options.sidecar, options.include_unplaced, input, {}, options.page_mode};
  const std::string path_text = support::path_text(input);
  auto fail = [](InputError e) { return std::unexpected(DriverError::of(e.display())); };

  // The CMYK profile's colour transform, which the writer needs for colours it has not met
  // before, takes tens of milliseconds to build: with no colours remembered the process's first
  // conversion builds it while the document is read. Otherwise, or without a thread, the writer
  // builds it when it first needs it. Once the profile is loaded and, where it had to be, its
  // transform built, there is nothing left to do ahead: later conversions start no thread. The
  // first conversion does it on the installed fonts' worker, after the list.
  static std::atomic<bool> profile_ready{false};
  auto warm_up_profile = [] {
    try {
      if (const auto& icc = images::cmyk_icc_default()) icc->warm_up();
      profile_ready.store(true, std::memory_order_release);
    } catch (...) {
      // Not built: the writer tries again and meets the failure itself.
    }
  };
  const bool profile_ahead = !profile_ready.load(std::memory_order_acquire);
  std::jthread profile_warm_up;
  InstalledFontsWarmUp installed_fonts_warm_up(options, profile_ahead ? std::function<void()>(warm_up_profile)
                                                                      : std::function<void()>());
  if (profile_ahead && !installed_fonts_warm_up.started()) {
    try {
      profile_warm_up = std::jthread(warm_up_profile);
    } catch (const std::system_error&) {
    }
  }
  ConversionOutput out;
  std::optional<udm::Document> document;
  // Images embedded in the package live in a private folder until the conversion has ended.
  std::shared_ptr<support::TempDir> embedded_images;
  {
    // Only a regular file, and none larger than a package may unpack to, is read at all.
    auto bytes = support::read_file_bytes(input, idml::kMaxPackageBytes);
    if (!bytes) return fail(InputError{InputError::Io{path_text, bytes.error()}});
    stage = Stage::Parsing;

    static constexpr uint8_t kZipSignature[4] = {0x50, 0x4B, 0x03, 0x04};
    const std::span<const uint8_t> input_bytes = bytes->bytes();
    bool is_zip = input_bytes.size() >= 4 && std::equal(kZipSignature, kZipSignature + 4, input_bytes.begin());
    if (is_zip) {
      auto parsed = idml::parse_idml_package(input_bytes, path_text, idml_options);
      if (!parsed) return fail(InputError{InputError::Idml{path_text, parsed.error()}});
      if (auto error = unreadable_body(parsed->document, parsed->diagnostics)) return std::unexpected(DriverError::of(*error));
      document = std::move(parsed->document);
      out.parse_diagnostics = std::move(parsed->diagnostics);
      embedded_images = std::move(parsed->embedded_images);
    } else {
      std::string name = path_text;
      if (input.has_filename() && input.filename() != "." && input.filename() != "..")
        name = support::path_text(input.filename());
      // Declared first, gone last: the package is stored from these parts beside the parse, and
      // an early end lets go of that work (waiting for it) before the parts go.
      idml::PackageParts parts;
      // The parts written beside the reading (Styles.xml, the preferences, the spreads, the
      // stories and Graphic.xml) are parsed where they are written, as the reading would parse
      // them, instead of on the reading's thread.
      const indd::PartParser parse_ahead = [](std::string_view part, std::string_view text) -> std::shared_ptr<void> {
        std::optional<idml::LatePartTree> tree = idml::parse_late_part(part, text);
        if (!tree) return nullptr;
        return std::make_shared<idml::LatePartTree>(std::move(*tree));
      };
      auto converted = indd::indd_to_idml(input_bytes, name, /*keep_parts=*/true, parse_ahead);
      if (!converted) {
        if (converted.error().kind == indd::InddError::Kind::NotIndd)
          return fail(InputError{InputError::UnknownFormat{path_text}});
        return fail(InputError{InputError::Indd{path_text, converted.error().display()}});
      }
      *bytes = support::FileBytes();
      // The package was just written from these parts: they are read as they are, the parse
      // beginning while the largest are still being written beside it.
      parts.merge(converted->parts);
      idml_options.kept_unplaced.insert(converted->kept_unshown_stories.begin(), converted->kept_unshown_stories.end());
      const idml::LateParts late{
          std::move(converted->late_parts), [&converted](std::string_view part) { converted->bring_in(part); },
          [&converted](std::string_view part) -> std::optional<idml::LatePartTree> {
            std::shared_ptr<void> parsed = converted->take_parsed(part);
            if (!parsed) return std::nullopt;
            return std::move(*std::static_pointer_cast<idml::LatePartTree>(parsed));
          }};
      auto parsed = idml::parse_handed_over_parts(parts, path_text, idml_options, &late);
      // Storing the package is part of making it: its failure is the INDD road's, whatever the
      // parse found.
      auto package = converted->finish_package();
      if (!package) return fail(InputError{InputError::Indd{path_text, package.error().display()}});
      if (!parsed) return fail(InputError{InputError::Idml{path_text, parsed.error()}});
      if (auto error = unreadable_body(parsed->document, parsed->diagnostics)) return std::unexpected(DriverError::of(*error));
      out.parse_diagnostics =
          indd_reading_diagnostics(std::move(converted->warnings), std::move(converted->notes),
                                   converted->previews.size(), preview_graphics(converted->previews));
      for (auto& d : parsed->diagnostics) {
        d.message = with_indd_ids(d.message);
        out.parse_diagnostics.push_back(std::move(d));
      }
      document = std::move(parsed->document);
      embedded_images = std::move(parsed->embedded_images);
      out.idml = std::move(*package);
      out.from_indd = true;
    }
  }

  docx::DocxOptions docx_options;
  docx_options.fonts = fonts::new_font_map();
  docx_options.converter = images::builtin_first_converter();
  installed_fonts_warm_up.wait();
  if (auto r = setup_fonts(options, *document, docx_options.fonts, out.notes, &installed_fonts_warm_up); !r)
    return std::unexpected(r.error());
  docx_options.grep_styles = options.grep_styles;
  docx_options.convert_images = options.convert_images;
  docx_options.decode_math_fonts = options.decode_math_fonts;
  docx_options.write_equations = options.write_equations;
  docx_options.page_mode = options.page_mode;
  docx_options.image_dpi = options.image_dpi;
  docx_options.shape_dpi = options.shape_dpi;
  docx_options.shape_pixel_budget = options.shape_pixel_budget;
  switch (options.image_backend) {
    case 0: docx_options.converter = images::builtin_first_converter(); break;
    case 1: docx_options.converter = images::imagemagick_converter(); break;
    default: docx_options.converter = images::builtin_only_converter(); break;
  }

  // Counted before the write, which may change the document it is handed.
  out.blocks = count_blocks(*document);
  out.pages = count_pages(*document);
  out.source_version = document->meta.source_version;
  stage = Stage::Writing;
  auto written = docx::write_docx_package(std::move(*document), docx_options);
  if (!written) return std::unexpected(DriverError::of(written.error().display()));
  // The document is not looked at again: what the writer has not let go of yet is freed on a
  // pooled thread when one is free, else here.
  support::let_go_beside(std::move(*document));
  document.reset();

  out.docx = std::move(written->package);
  out.docx_diagnostics = std::move(written->diagnostics);
  if (out.from_indd)
    for (docx::DocxDiagnostic& d : out.docx_diagnostics) d.message = with_indd_ids(d.message);
  return out;
}

}  // namespace

}  // namespace driver
