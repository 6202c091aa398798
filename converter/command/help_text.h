// The command's own texts for a person: the usage line and --help.
#ifndef KESTRIN_HELP_TEXT_H
#define KESTRIN_HELP_TEXT_H

// The line a run without arguments prints, as it always has.
inline constexpr const char* USAGE = "Usage: Kestrin <HEX-File>\n";

// What --help prints after USAGE: the options, examples and exit status.
extern const char* const HELP;

#endif
