#ifndef KESTREL_CORRPARSER_H
#define KESTREL_CORRPARSER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ldfields.h"
#include "sumstatsdata.h"

class CorrData;

// Reads one region's SNP correlations into its CorrData, either from a text
// LD matrix (readCorr, corrparser.cpp) or from a binary BCOR file (readBCOR,
// bcorreader.cpp). Every failure ends the program through Error; a BCOR file
// lacking Z-file SNPs, or recording one more than once, gets the
// unmatched-SNP report on the progress stream (standard output) instead.
//
// Owned by Data, which configures it (setCounts, then setFiles) and calls
// exactly one reader once. States: 0 fresh, 1 counts set, 2 file set known,
// 3 parsed; the parser is not reused.
class CorrParser {
 public:
  // The file names used for reading and in messages; the entry of the
  // reader that is not called may stay empty.
  struct Files {
    std::string ld;
    std::string bcor;
    std::string z;
    std::string master;
  };

  // Progress lines (and the unmatched-SNP report) go to `out`.
  explicit CorrParser(std::ostream& out = std::cout) : out_(&out) {}

  // State 0 -> 1. The pair count n(n-1)/2 follows from nSnps (a region
  // above CorrData::kMaxSnps is refused before anything is sized).
  void setCounts(std::uint32_t nSamples, std::uint32_t nSnps);
  // State 1 -> 2.
  void setFiles(const Files& files);
  std::uint32_t state() const { return state_; }

  // Text LD matrix: one line per Z-file SNP; only fields right of the
  // diagonal are read, and a matrix given as its lower triangle alone (zeros
  // or nan right of the diagonal) is refused. A number on the diagonal must
  // be 1 up to round-off, 0 or nan, or the matrix is refused (a covariance
  // matrix, a scaled one, a ridge, rows out of the columns' order), and so is
  // one with 1 on one line's diagonal and 0 on another's (rows out of order
  // where two SNPs' correlation reads 0); the checks come after a line's
  // values and width. data's counts must be set (CorrData::setSize).
  void readCorr(CorrData* data);
  // Threads that parse the rows of a text LD matrix (1 unless set). A file
  // the team cannot take as it is (any fault, or a form only the full
  // conversion accepts) is read again by one thread, which reports it as it
  // always does: the values and messages do not depend on the team.
  void setThreads(unsigned threads) { threads_ = threads > 0 ? threads : 1; }
  // Bytes of the text LD matrix the team takes at a time (at least one
  // whole line is taken).
  void setBlockBytes(std::size_t bytes) { blockBytes_ = bytes > 0 ? bytes : 1; }
  // Smallest region (SNPs) whose text LD matrix the team reads: below it
  // the team would cost more than it saves. The fuzz target lowers it, so
  // that small inputs reach the team's reader.
  static constexpr std::uint32_t kTeamMinSnps = 256;
  void setTeamMinSnps(std::uint32_t snps) { teamMinSnps_ = snps; }
  // Whether readCorr's matrix was read by the team to its end; false when
  // one thread read it, the team not tried or given up (the values are the
  // same either way, so this alone tells which reader took the file).
  bool readOnTeam() const { return readOnTeam_; }
  // BCOR file: header, SNP records matched to the Z file by identity, then
  // the packed correlations, placed at the cells of the matched SNP indices.
  // force: --force-n-samples (the header's sample count is not compared).
  void readBCOR(bool force, const SumStatsData::MetaMap& map, CorrData* data);

  // What a reader saw of the values it stored, counted as they are stored
  // (no pass over the matrix of its own): the missing correlations (nan),
  // and whether a value is below 0 and whether one is above 0. Data's notes
  // on the matrix read it.
  struct Seen {
    std::uint64_t missing = 0;
    bool negative = false;
    bool positive = false;

    void add(double value) {
      missing += value != value;
      negative |= value < 0.0;
      positive |= value > 0.0;
    }
    // The values [begin, end), a row just stored (still in cache), in one
    // pass of four values a step, which costs less than counting each value
    // inside the parsing loop, where the counts compete for registers with
    // the conversion's call. Returns whether every value is in [-1, 1] or
    // nan (the team's reader leaves its range check to this pass).
    bool addRow(const double* begin, const double* end);
    void add(const Seen& other) {
      missing += other.missing;
      negative |= other.negative;
      positive |= other.positive;
    }
  };

  // Members read by tests and by Data after a reader has run.
  const Seen& seen() const { return seen_; }
  std::uint32_t nSnpsBcor() const { return nSnpsBcor_; }
  std::uint8_t widthCode() const { return widthCode_; }
  const std::unordered_map<std::uint32_t, std::uint32_t>& bcorToZ() const { return bcorToZ_; }

 private:
  class ByteReader;  // the BCOR reader's file (bcorreader.cpp)

  // Runs action, which reserves or sizes the packed triangle, ending the
  // program when the memory is not there rather than aborting on the
  // exception.
  static void allocate(std::uint32_t nPairs, const std::function<void()>& action);
  // Error(prefix, message), for a function that must not return: Error's
  // constructor ends the program, but a compiler does not count a
  // constructor's [[noreturn]] as the call's, so this ends in one that it
  // counts (never reached).
  [[noreturn]] static void fail(const std::string& prefix, const std::string& message);

  void parseLine(const std::string& line, CorrData* data);
  // The team's reading of the text LD matrix into the whole triangle; false
  // when the file needs the one-thread reader (which then starts over).
  bool readCorrOnTeam(CorrData* data);
  // The first rows with 1 and with 0 on their diagonal (nSnps_: none yet).
  struct FirstRows {
    std::uint32_t one;
    std::uint32_t zero;
  };
  // One block's lines (starts: each line's start, then one past the last
  // line's end), rows from lineCount_ on, read by the team into the
  // triangle; what they saw added to seen_, the first row of each diagonal
  // kind merged into *first, across blocks. False when a line needs the
  // one-thread reader.
  bool parseBlockOnTeam(const char* buffer, const std::vector<std::size_t>& starts, CorrData* data,
                        FirstRows* first);
  // The values right of the diagonal of row `row` (line [begin, end)) into
  // out, with no message, added to *seen, and the kind of its diagonal into
  // *kind: false unless the line holds exactly one field per SNP, each right
  // of the diagonal a plain decimal number in [-1, 1], and a diagonal of a
  // kind parseLine takes.
  bool parseRowQuietly(const char* begin, const char* end, std::uint32_t row, double* out, Seen* seen,
                       DiagonalKind* kind) const;
  // Refuses a text matrix of two SNPs or more whose every value right of the
  // diagonal is 0 or nan while a field left of it holds a number other than
  // 0 (a lower triangle with zeros or nan above it), naming the first such
  // field in row order. The left fields are looked at only when no value
  // read is a finite number other than 0.
  void checkUpperTriangleGiven(const CorrData& data) const;
  // The field `text` of the current line (column from 0), which
  // parseWholeDouble does not take, through the shared conversion, which
  // refuses it (so the program ends) with its message and the notes.
  double refuseField(const std::string& text, std::uint64_t column, const std::string& line) const;
  // The diagonal field of the current line: refused when it is a number other
  // than 1, 0 or nan, or when it is 1 and an earlier line's is 0 or the other
  // way round; otherwise the first line of its kind is kept.
  void checkDiagonal(const LdField& diagonal, const std::string& line);
  // Ends the program on the number `text` on the diagonal of the current
  // line, which is not 1, 0 or nan.
  [[noreturn]] void refuseDiagonal(const std::string& text, const std::string& line) const;
  // Whether the text matrix is a lower triangle masked with "NA" above its
  // diagonal (R's mask): every field right of the diagonal "NA", nan or 0,
  // and a field left of it a number other than 0. Reads the file again (for
  // the note on a refused "NA"); false for a file that is not a regular file.
  bool maskedWithNaAbove() const;
  // The row-width check of a line of the text LD matrix (the line and the
  // file's first lines are looked at only by the notes of a refusal).
  void checkNumOfSNPsLine(std::uint64_t count, const std::string& line) const;
  // Ends the program unless value is in [-1, 1] or nan (a and b: the SNPs,
  // from 0). `written`: the field as the text file holds it (row a, column
  // b), which the refusal of a value outside the range by round-off quotes.
  // Inline: it runs once per value read, and the refusal's message is built
  // out of line.
  void checkRange(std::uint32_t a, std::uint32_t b, double value, const std::string& file,
                  std::string_view written = {}) const {
    if (value < -1.0 || value > 1.0) refuseRange(a, b, value, file, written);
  }
  [[noreturn]] void refuseRange(std::uint32_t a, std::uint32_t b, double value, const std::string& file,
                                std::string_view written) const;
  void printStatus(std::uint64_t row) const;

  bool readMagicNumber(ByteReader& in) const;
  void readHeader(bool force, ByteReader& in);
  void readMeta(ByteReader& in, const SumStatsData::MetaMap& map);
  void bufferToMeta(std::uint32_t k, const SumStatsData::MetaMap& map, std::vector<unsigned char>&& bytes);
  // The report of the Z-file SNPs not recorded exactly once (records[i]:
  // the records of SNP i); ends the program.
  [[noreturn]] void reportUnmatched(const SumStatsData::MetaMap& map, const std::vector<std::uint32_t>& records) const;
  void readCorrBlock(ByteReader& in, CorrData* data);
  void readRow(const unsigned char* bytes, std::uint32_t zRow, const std::vector<std::uint32_t>& zOf,
               std::uint32_t first, CorrData* data);
  [[noreturn]] void corrupt(const std::string& detail) const;

  std::ostream* out_;
  std::uint8_t widthCode_ = 0;
  Files files_;
  std::uint32_t nSamples_ = 0;
  std::uint32_t nPairs_ = 0;
  std::uint32_t nSnps_ = 0;
  std::uint32_t nSnpsBcor_ = 0;
  std::uint32_t nParsed_ = 0;
  std::uint32_t lineCount_ = 0;
  std::uint32_t printedRows_ = 0;  // progress already shown for rows below
  Seen seen_;
  // The first line (from 1; 0 while there is none) with 1 on its diagonal,
  // and the first with 0, each with its diagonal field as written.
  struct DiagonalSeen {
    std::uint32_t line = 0;
    std::string text;
  };
  DiagonalSeen ones_;
  DiagonalSeen zeros_;
  unsigned threads_ = 1;
  std::size_t blockBytes_ = std::size_t{4} << 20;
  std::uint32_t teamMinSnps_ = kTeamMinSnps;
  bool readOnTeam_ = false;
  std::unordered_map<std::uint32_t, std::uint32_t> bcorToZ_;
  std::uint32_t state_ = 0;
};

#endif
