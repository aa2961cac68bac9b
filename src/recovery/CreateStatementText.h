// Quote-aware scanning of the SQL text of CREATE statements taken from a
// source database's schema table. Every function makes one pass over its
// input and ends on any text: unterminated quotes, comments and brackets
// simply run to the end.
//
// Quoted sections: '...' (literal), "..." and `...` (identifiers, the
// closing character doubled inside), [...] (identifier, no escape).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vt::sqltext {

inline bool IsQuoteChar(char c) { return c == '\'' || c == '"' || c == '`' || c == '['; }

// Length of the quoted section that starts at text[pos] (which must be a
// quote character), closing character included; to the end when unterminated.
std::size_t QuotedLength(std::string_view text, std::size_t pos);

// The content of one quoted section (opening and closing characters removed,
// doubled closing characters undone). Text that is not quoted comes back as is.
std::string Unquote(std::string_view quoted);

// Position of the first c outside quoted sections, or npos.
std::size_t FindOutside(std::string_view text, char c, std::size_t from = 0);
// Number of c outside quoted sections.
std::size_t CountOutside(std::string_view text, char c);
// Position of the ")" that closes the list opened at text[open], outside
// quoted sections; npos when the text ends first.
std::size_t ClosingBracket(std::string_view text, std::size_t open);

// Backtick-quoted names rewritten as double-quoted names (so that they are
// read like any other quoted name), then every run of blanks outside quoted
// sections reduced to one blank.
std::string CollapseBlanksOutsideQuotes(std::string_view text);

// Text with every tab and line break outside quotes turned into a blank, every /* */ and
// -- comment outside quotes replaced by one blank (an unterminated /* runs to
// the end; a -- comment ends before its line break), and blank runs outside
// quotes collapsed. removed counts the comments taken out.
std::string RemoveComments(std::string_view text, int* removed = nullptr);

// Takes the next definition off the front of a column list (the text after
// the list's opening "("): the text up to the first comma at bracket depth 0,
// or up to the ")" that closes the list, outside quoted sections. The
// definition is trimmed of blanks, tabs and line breaks. list keeps what
// follows the comma; it becomes empty once the closing ")" (or the end) is
// reached, so text after the list (WITHOUT ROWID, ...) is never a definition.
std::string NextDefinition(std::string& list);
// The same without changing the text: reads from list[pos] on and moves pos
// past what it took (to list.size() once the list has ended), so a long list
// is walked in one pass.
std::string NextDefinition(std::string_view list, std::size_t& pos);

// Splits a column definition into its name token and the rest. A quoted
// name is read whole and unquoted (quoted = true); an unquoted name ends at
// the first blank or quote character. rest starts after the name and any
// blanks that follow it.
void SplitNameToken(const std::string& def, std::string& name, std::string& rest, bool& quoted);

// Replaces the content of every quoted section by blanks (quotes kept), so
// keyword searches cannot match inside names or literals.
std::string BlankQuotedSections(std::string_view text);

}  // namespace vt::sqltext
