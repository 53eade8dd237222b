// cpp/external/pelmar/output_scan.h — the scanners behind the output file parser: line ends read
// as LF, the version-19 table blocks (on the text as it is), the version-17 pile-group result sections, and the line
// and cell splitters. They work on UTF-8 bytes and make no Python object, so callers run them with the GIL released
// (rt::without_gil_checking, whose checkpoint the long loops step so that Ctrl-C gets through); each finds exactly what
// the class's compiled pattern finds, in time linear in the text for output files (no scanner rescans the text from
// every bracket, as the patterns do).
#pragma once

#include <Python.h>
#include <utf8/find.h>
#include <utf8/utf8.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::external::pelmar::scan {

using Text = std::string_view;
constexpr std::size_t npos = Text::npos;

using rt::Checkpoint;

// ---- Characters -------------------------------------------------------------------------------

// The characters of the UTF-8 text, shared with the other modules' scanners.
using utf8::code_point;
using utf8::digit_at;
using utf8::space_at;

/// True when `t` is plain ASCII (its pieces then become str objects without decoding).
bool is_ascii(Text t);

// ---- Line ends and splitting ------------------------------------------------------------------

/// `out.append(piece)`, a window at a time with a step of `check` between windows.
void append(std::string& out, Text piece, Checkpoint& check);

/// The number of LF in `t`, counted a window at a time with a step of `check` between windows.
std::size_t count_lf(Text t, Checkpoint& check);

/// A text with CR LF and CR read as LF. It views the source when that has no CR, so the source
/// must outlive it.
class Normalised {
public:
    Normalised(Text source, Checkpoint& check);
    Normalised(const Normalised&) = delete;
    Normalised& operator=(const Normalised&) = delete;
    Text text() const { return text_; }

private:
    std::string copy_;  ///< the rewritten text, empty when the source is viewed
    Text text_;
};

/// Appends the lines of `t` as `str.splitlines()` gives them (every Unicode line boundary, CR LF
/// as one, the ends dropped, no piece after a final end).
void split_lines(Text t, std::vector<Text>& out, Checkpoint& check);

/// Appends the fields of `t` as `str.split()` gives them (runs of Unicode white space separate).
void split_fields(Text t, std::vector<Text>& out);

/// Appends the cells of one line as `shlex.split(line, posix=False)` gives them; false, with
/// nothing appended, when a quote is not closed.
bool shell_cells(Text line, std::vector<Text>& out);

// ---- Version-19 tables --------------------------------------------------------------------------

/// One table block: views into the text scanned.
struct TableBlock {
    Text name;     ///< between the header's brackets; may run over lines
    Text columns;  ///< the column block, without the line ends around it
    Text data;     ///< the data block, without the line ends around it
};

/// The table blocks of a text as it is (line ends CR LF, LF or CR, mixed), leftmost first, each
/// search resuming behind the block's closing line. A text that ends without a line end reads as if
/// it had one, so a table that closes the text is kept.
std::vector<TableBlock> table_blocks(Text t, Checkpoint& check);

// ---- Version-17 pile-group results -------------------------------------------------------------

/// One pile-group block of a result section: views into the text scanned.
struct PileBlock {
    std::optional<Text> cpt_name;
    Text pile_type, pile_group, piles, columns, frame;
    std::size_t end = 0;  ///< where the block ends, behind its optional extra line
};

/// One result section: its name and its pile-group blocks in file order.
struct ResultSection {
    Text name;
    std::vector<PileBlock> blocks;
};

/// The result sections of an LF text, leftmost first and without overlap, each with the blocks
/// that a search for single blocks finds in the section's body.
std::vector<ResultSection> result_sections(Text t, Checkpoint& check);

}  // namespace korvel::external::pelmar::scan
