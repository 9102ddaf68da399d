#ifndef KESTREL_INPUTFILE_H
#define KESTREL_INPUTFILE_H

// Opening an input file, keeping why it failed. Every reader opens its file
// here, and so does the start-up check of the master file, so that one
// cause gives one message wherever it is found: "File '<name>' cannot be
// opened (<reason>)!", the reason being strerror of the errno of the call
// that failed.
//
// A directory opens on Linux but reads as an empty file, which the readers
// would report as a file without columns or SNPs; it is refused here as
// EISDIR ("Is a directory").

#include <fstream>
#include <ios>
#include <string>

// Opens name for reading into in (mode is added to std::ios::in). Returns 0,
// or the errno of the failing call, in is then closed.
int openInput(std::ifstream& in, const std::string& name, std::ios::openmode mode = std::ios::in);

// openInput, ending the program with the message above when it fails
// (cannotOpenMessage).
void openInputOrFail(std::ifstream& in, const std::string& name, std::ios::openmode mode = std::ios::in);

// Opens name for reading and closes it again, reading nothing: 0, or the
// errno of the failing call.
int checkReadable(const std::string& name);

#endif
