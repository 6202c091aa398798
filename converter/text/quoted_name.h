// A file name as messages print it: as it is, or quoted for the shell where
// it would be misread (empty, blanks, control characters).
#ifndef KESTRIN_QUOTED_NAME_H
#define KESTRIN_QUOTED_NAME_H

#include <string>

// `name` unchanged when it holds only ordinary characters; else quoted in
// the style of `ls --quoting-style=shell-escape`:
//   ''                 the empty name
//   'my file.hex'      a name with a blank, or with ", $ or \ in it
//   "it's.hex"         a single quote, with nothing else that needs quoting
//   'it'\''s $x.hex'   a single quote among other such characters
//   'a'$'\n''b'        control characters, written as $'...' escapes
// A name that needs no quoting never holds a quote, $ or \, so that it cannot
// be read as another name quoted. Bytes from 0x80 up (UTF-8) are ordinary.
std::string QuotedName(const std::string& name);

#endif
