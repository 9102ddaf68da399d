/*
 * Reads one region's Z file into SumStatsData, and optionally per-SNP priors into Priork, one text
 * line at a time. readSumStats checks the header, then for each line calls parseMeta before
 * parseSumStats. That order matters: both use the same SNP index, lineNumber_ - 2, so the Meta
 * entered by parseMeta is the one whose maf parseSumStats sets. lineNumber_ is the only state the
 * steps share, and every error message quotes it.
 */
#include "sumstatsparser.h"

#include <fstream>
#include <vector>

#include "fatal.h"
#include "inputfile.h"
#include "inputnotes.h"
#include "linechecks.h"
#include "priork.h"
#include "sumstatsdata.h"
#include "textfields.h"

namespace {

// Header names in column order; "prob" and "flip" are appended after them in that order.
const std::vector<std::string> kRequired = {"rsid",    "chromosome", "position", "allele1",
                                            "allele2", "maf",        "beta",     "se"};

}  // namespace

unsigned SumStatsParser::readSumStats(bool priorSnps, bool flipBeta, SumStatsData* stats, Priork* priork,
                                      std::ostream& progress) {
  if (file_.empty()) Error("No filename is specified!");
  std::ifstream in;
  openInputOrFail(in, file_);
  checkHeader(in, priorSnps, flipBeta);
  lineNumber_ = 1;
  unsigned spinner = 0;
  std::string text;
  while (std::getline(in, text)) {
    printStatus(progress, "- Reading summary statistics       : ", &spinner);
    ++lineNumber_;
    std::istringstream line(text);
    parseMeta(&line, stats);
    parseSumStats(priorSnps, flipBeta, &line, stats, priork);
  }
  checkNumOfSNPs();
  // For example, a header and 3 SNP lines leave lineNumber_ at 4, so this returns 3.
  return lineNumber_ - 1;
}

void SumStatsParser::checkHeader(std::istream& in, bool priorSnps, bool flipBeta) {
  lineNumber_ = 0;
  std::vector<std::string> expected = kRequired;
  if (priorSnps) expected.push_back("prob");
  if (flipBeta) expected.push_back("flip");
  // With both options the list holds all 10 columns (8 required, then prob, then flip).
  if (priorSnps && flipBeta) {
    checkNumOfCols(in, file_, 10);
  } else {
    checkMinNumOfCols(in, file_, static_cast<unsigned>(expected.size()));
  }
  checkLine(in, file_, expected);
}

// The counter counts lines: '+' is drawn at the 5th and '-' at the 10th, where it resets to 0, so
// the symbol changes every five lines.
void SumStatsParser::printStatus(std::ostream& out, const std::string& label, unsigned* counter) const {
  ++*counter;
  if (*counter == 5) {
    out << '\r' << label << '+' << std::flush;
  } else if (*counter == 10) {
    *counter = 0;
    out << '\r' << label << '-' << std::flush;
  }
}

std::string SumStatsParser::nextField(std::istringstream* line, unsigned column) const {
  std::string field;
  // Fields are split at single blanks; running out of text before this column is reported as a
  // missing value.
  if (!std::getline(*line, field, ' ')) {
    Error("\n\n", "File '" + file_ + "' contains a missing value in line " + std::to_string(lineNumber_) + " column " +
                      std::to_string(column) + "!" + fieldCountNotes(line->str(), true, file_));
  }
  return field;
}

void SumStatsParser::parseMeta(std::istringstream* line, SumStatsData* stats) {
  Meta meta;
  // The identity fields are written back into the tables, one field each.
  meta.rsid = checkIdentifier(nextField(line, 1), "rsid", false, file_, lineNumber_, 1);
  meta.chromosome = checkIdentifier(nextField(line, 2), "chromosome", true, file_, lineNumber_, 2);
  meta.position = stringToPosInt(nextField(line, 3), file_, lineNumber_, 3);
  std::string allele1 = checkIdentifier(nextField(line, 4), "allele", true, file_, lineNumber_, 4);
  std::string allele2 = checkIdentifier(nextField(line, 5), "allele", true, file_, lineNumber_, 5);
  meta.alleles = {std::move(allele1), std::move(allele2)};
  insertMeta(meta, stats);
}

void SumStatsParser::insertMeta(const Meta& meta, SumStatsData* stats) const {
  // The index comes from the line number, so it matches the position that appendStats gives the
  // same line's statistics.
  if (!stats->insertMeta(meta, lineNumber_ - 2)) {
    Error("\n\n", "File '" + file_ + "' contains a duplicated SNP with rsID '" + meta.rsid + "' in line " +
                      std::to_string(lineNumber_) + "!");
  }
}

void SumStatsParser::parseSumStats(bool priorSnps, bool flipBeta, std::istringstream* line, SumStatsData* stats,
                                   Priork* priork) {
  const std::string mafField = nextField(line, 6);
  const double maf = stringToMAF(mafField, file_, lineNumber_, 6, snpNaNote(mafField));
  const std::string betaField = nextField(line, 7);
  double beta = stringToFloat(betaField, file_, lineNumber_, 7, snpNaNote(betaField));
  const std::string seField = nextField(line, 8);
  const double se = stringToPosFloat(seField, file_, lineNumber_, 8, snpNaNote(seField));
  // The flip is applied before z is formed, so z = beta/se takes the flipped sign.
  if (parseFlipProb(priorSnps, flipBeta, line, priork)) beta = -beta;
  stats->appendStats({beta, se, beta / se});
  // This follows parseMeta's insertion, so the Meta of this index exists.
  stats->setMaf(lineNumber_ - 2, maf);
}

bool SumStatsParser::parseFlipProb(bool priorSnps, bool flipBeta, std::istringstream* line, Priork* priork) {
  if (priorSnps) parseProb(line, priork);
  if (!flipBeta) return false;
  // The flip column shifts to 10 when prob takes column 9.
  const unsigned column = priorSnps ? 10 : 9;
  return stringToBool(nextField(line, column), file_, lineNumber_, column);
}

void SumStatsParser::parseProb(std::istringstream* line, Priork* priork) {
  double prob = 0.0;
  // Both ends are allowed: 0 and 1 give infinite logs that the prior of a
  // configuration handles.
  const std::string field = nextField(line, 9);
  // The negated range test also rejects NaN, which fails both comparisons.
  if (!parseWholeDouble(field, &prob) || !(prob >= 0.0 && prob <= 1.0)) {
    Error("\n\n", "Expected a floating point value between 0.0 and 1.0 in line " + std::to_string(lineNumber_) +
                      " column 9 of file '" + file_ + "'!" + refusalNotes(field, line->str(), file_));
  }
  priork->addSnpProb(prob);
}

void SumStatsParser::checkNumOfSNPs() const {
  // A line number of 1 means only the header was read; 2 means one SNP line.
  if (lineNumber_ == 1) Error("\n\n", "File '" + file_ + "' contains no SNPs!");
  if (lineNumber_ == 2) Error("\n\n", "File '" + file_ + "' contains only 1 SNP!");
}
