// How the command's stages say what went wrong: one value, handed up to
// the command, which alone words it as "kestrin: ..." (the record library
// and the platform's calls keep their own results: a count, 0 or an errno).
#ifndef KESTRIN_PROBLEM_H
#define KESTRIN_PROBLEM_H

#include <cstring>
#include <string>

// What went wrong, as one message without "kestrin: "; none where its text
// is empty.
struct Problem {
    std::string text;
    explicit operator bool() const { return !text.empty(); }
};

// What a failed system call of errno `error` says of `name`, as in
// "out.bin: cannot create: Permission denied"; `doing` may be empty.
inline Problem SystemProblem(const std::string& name, const std::string& doing, int error) {
    return {name + ": " + (doing.empty() ? "" : doing + ": ") + std::strerror(error)};
}

#endif
