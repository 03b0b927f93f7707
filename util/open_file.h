// The pieces of open_file that the source table uses on its own: the prompt and the file name.
#ifndef KARDEL_UTIL_OPEN_FILE_H
#define KARDEL_UTIL_OPEN_FILE_H

// Prints the prompt "\n INPUT FILENAME (mode) > " and reads one line from standard input; its
// first word goes into `name` (room for `capacity` bytes) and is echoed. Returns false, with a
// message and `name` unchanged, when the word does not fit, or, where `word_needed`, when the
// line holds no word or no line came (the end of input).
bool ask_for_name(char* name, const char* mode, int capacity, bool word_needed = false);

// The file name open_file opens for `name` and `extension`, into full_name (LINE_BUFFER_SIZE
// bytes). Returns false after printing why when the two together are too long.
bool name_file(const char* name, const char* extension, char* full_name);

#endif
