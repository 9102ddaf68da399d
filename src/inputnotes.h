#ifndef KESTREL_INPUTNOTES_H
#define KESTREL_INPUTNOTES_H

// Notes that a refusal of input adds after its message's final "!", each
// naming a cause the user cannot see in what the message quotes: a Windows
// line end, a tab where a blank was meant, a byte order mark, a compressed
// file. The message before them stays as it is. Each function returns ""
// when its cause is absent.

#include <string>

// " The line ends in a carriage return: was the file saved with Windows line
// ends?" when text (a field, a cell, a header name) ends in "\r".
std::string carriageReturnNote(const std::string& text);

// " Fields are separated by single blanks; the line holds a tab." when line
// holds a tab (plink and regenie write tab-separated matrices and tables).
std::string tabNote(const std::string& line);

// The master file's form: " Cells are separated by ';'; the line holds a
// tab." when line holds a tab.
std::string cellTabNote(const std::string& line);

// " The file starts with a UTF-8 byte order mark: save it without one." when
// text (the first field or cell of a file) starts with the bytes EF BB BF.
std::string byteOrderMarkNote(const std::string& text);

// " The file is compressed: decompress it first." when the file starts with
// the gzip (1F 8B) or zstd (28 B5 2F FD) magic bytes. Only a regular file is
// looked at (a FIFO or device is never opened here).
std::string compressedNote(const std::string& file);

// Every note for a refused text (a field, a cell; "" when the refusal is of
// the line as a whole) of a line of file: the compressed note alone when the
// file is compressed (its bytes are no text, so the others would only be
// chance); otherwise the byte-order-mark note for text, the tab note for
// line and the carriage-return note for text, in that order.
std::string refusalNotes(const std::string& text, const std::string& line, const std::string& file);

// A text as a message quotes it: a carriage return is shown as the two
// characters "\r", so that on a terminal it does not send the cursor back
// over the message.
std::string shown(const std::string& text);

#endif
