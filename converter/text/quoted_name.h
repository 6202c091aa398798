// A file name as messages and --info's text print it: as it is, or quoted
// for the shell wherever it holds anything a shell or a terminal would read
// as more than a name.
#ifndef KESTRIN_QUOTED_NAME_H
#define KESTRIN_QUOTED_NAME_H

#include <string>

// `name` unchanged when it holds only letters, digits and ._-+/=:,@%^ (and
// characters of UTF-8 from U+00A0 up); else quoted in the style of
// `ls --quoting-style=shell-escape`, so that a shell reads it back as the
// name, and nothing in it moves the cursor or starts a line:
//   ''                 the empty name
//   'my file.hex'      a name with a blank, or with $ ` ; & | * ( ) < > # ~ ...
//   "it's.hex"         a single quote, with no more than blanks, letters,
//                      digits and %+,-./:@]_ beside it
//   'it'\''s $x.hex'   a single quote among other such characters
//   'a'$'\n''b'        control characters, C1 controls, U+2028 and U+2029,
//                      and bytes that are not UTF-8, as $'...' escapes
std::string QuotedName(const std::string& name);

#endif
