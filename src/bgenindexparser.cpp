/*
 * Looks up the file offset and byte size of chosen SNPs in the SQLite index of a BGEN file. The
 * first constructor loads each SNP's five-field key into a temporary table, joins it with the
 * VARIANT table and writes each match into out at that SNP's map index. It then lists every SNP
 * left unmatched and ends the process. Inserting must come before the join and the final check,
 * because included_ and matched_ are filled on the way. The second constructor reads only the
 * file's Metadata row.
 */
#include "bgenindexparser.h"

#include <algorithm>
#include <iostream>
#include <iterator>

#include "fatal.h"

namespace {

// The label is printed after a carriage return, so the progress markers keep overwriting one line.
const char* const kLabel = "- Reading BGEN indexes  : ";

const char* const kCreateTable =
    "CREATE TEMP TABLE IF NOT EXISTS tmpIncluded (  chromosome TEXT NOT NULL,  position INT NOT NULL,  rsid TEXT "
    "NOT NULL,  allele1 TEXT NOT NULL,  allele2 TEXT NOT NULL,  PRIMARY KEY ( chromosome, position, rsid, allele1, "
    "allele2 ) ) WITHOUT ROWID";
const char* const kInsert =
    "INSERT INTO tmpIncluded (  chromosome,  position,  rsid,  allele1,  allele2 ) VALUES( ?, ?, ?, ?, ? )";
// Only index rows equal on all five fields come back. The column order (rsid, chromosome,
// position, the two alleles, start, size) is the order getMetaFromTable reads by number.
const char* const kJoin =
    "SELECT VARIANT.rsid, VARIANT.chromosome, VARIANT.position, VARIANT.allele1, VARIANT.allele2, "
    "VARIANT.file_start_position, VARIANT.size_in_bytes FROM VARIANT INNER JOIN tmpIncluded TI  ON  TI.rsid       "
    "== VARIANT.rsid  AND TI.chromosome == VARIANT.chromosome  AND TI.position   == VARIANT.position  AND "
    "TI.allele1    == VARIANT.allele1  AND TI.allele2    == VARIANT.allele2";

}  // namespace

BgenIndexParser::BgenIndexParser(const std::string& bgenFile, const std::string& indexFile,
                                 const std::string& snpFile, const SumStatsData::MetaMap& snpMap,
                                 std::vector<BgenIndex>* out) {
  // Entries are written by map index through at(), so out must already hold a slot for every SNP.
  if (out->size() < snpMap.size()) {
    Error("Cannot store the BGEN indexes of " + std::to_string(snpMap.size()) + " SNPs in a list of " +
          std::to_string(out->size()) + " entries!");
  }
  std::cout << "\r" << kLabel << std::flush;
  connection_ = db::Connection::create(indexFile, "r");
  connection_->run_statement(kCreateTable);
  db::Connection::StatementPtr insert = connection_->get_statement(kInsert);
  insertMetaIntoTable(snpMap, insert.get());
  db::Connection::StatementPtr join = connection_->get_statement(kJoin);
  getMetaFromTable(snpMap, join.get(), out);
  checkNotMatchedSNPs(bgenFile, snpFile);
}

// First the Metadata table's existence is checked through sqlite_master, then its first row is
// read; either query returning no row is fatal.
BgenIndexParser::BgenIndexParser(const std::string& indexFile, MetaData* metaData) {
  connection_ = db::Connection::create(indexFile, "r");
  const std::string malformed = "File '" + indexFile + "' appears malformed (empty Metadata table)";
  db::Connection::StatementPtr table =
      connection_->get_statement("SELECT * FROM sqlite_master WHERE name == 'Metadata' AND type == 'table'");
  table->step();
  if (table->empty()) Error{malformed};
  db::Connection::StatementPtr row =
      connection_->get_statement("SELECT filename, file_size, first_1000_bytes FROM Metadata");
  row->step();
  if (row->empty()) Error{malformed};
  metaData->filename = row->get_column<std::string>(0);
  metaData->file_size = row->get_column<long long>(1);
  metaData->first_1000_bytes = row->get_column<std::vector<unsigned char>>(2);
}

void BgenIndexParser::insertMetaIntoTable(const SumStatsData::MetaMap& snpMap, db::SQLStatement* statement) {
  for (unsigned i = 0; i < snpMap.size(); ++i) {
    // The map is walked by its index side, 0 to size - 1.
    const Meta& meta = snpMap.right.at(i);
    // The key carries only the five fields the join compares. getMetaFromTable builds each
    // returned row the same way, so included_ and matched_ entries line up.
    Meta key;
    key.rsid = meta.rsid;
    key.chromosome = meta.chromosome;
    key.position = meta.position;
    key.alleles = {meta.allele(0), meta.allele(1)};
    included_.insert(key);
    // The position is bound as a 64-bit number so that every unsigned 32-bit
    // position keeps its value (the index stores it as a plain integer).
    statement->bind(1, key.chromosome)
        .bind(2, static_cast<long long>(key.position))
        .bind(3, key.rsid)
        .bind(4, key.alleles[0])
        .bind(5, key.alleles[1]);
    statement->step();
    // Reset lets the one prepared statement be rebound for the next SNP.
    statement->reset();
  }
}

void BgenIndexParser::getMetaFromTable(const SumStatsData::MetaMap& snpMap, db::SQLStatement* statement,
                                       std::vector<BgenIndex>* out) {
  std::uint32_t counter = 0;
  while (statement->step()) {
    printStatus(kLabel, &counter);
    const long long position = statement->get_column<long long>(2);
    if (position < 0 || position > 0xFFFFFFFFLL) continue;  // no region SNP has it
    Meta meta;
    meta.rsid = statement->get_column<std::string>(0);
    meta.chromosome = statement->get_column<std::string>(1);
    meta.position = static_cast<std::uint32_t>(position);
    meta.alleles = {statement->get_column<std::string>(3), statement->get_column<std::string>(4)};
    // A joined row counts only if its full key is in the map. The map then gives the SNP's slot in
    // out.
    const auto found = snpMap.left.find(meta);
    if (found == snpMap.left.end()) continue;
    matched_.insert(meta);
    BgenIndex& entry = out->at(found->second);
    entry.rsid = meta.rsid;
    entry.position = static_cast<std::int32_t>(meta.position);
    entry.alleles = meta.alleles;
    entry.file_start_position = statement->get_column<long long>(5);
    entry.size_in_bytes = statement->get_column<long long>(6);
  }
  std::cout << "\r" << kLabel << "done!   " << std::flush;
}

void BgenIndexParser::checkNotMatchedSNPs(const std::string& bgenFile, const std::string& snpFile) const {
  std::vector<Meta> missing;
  // set_difference needs both ranges in the same sorted order. It yields the keys that were
  // inserted but never returned by the join.
  std::set_difference(included_.begin(), included_.end(), matched_.begin(), matched_.end(),
                      std::back_inserter(missing));
  if (missing.empty()) return;
  std::cout << "\n\n";
  for (const Meta& meta : missing) {
    std::cout << "Error : SNP with rsID '" << meta.rsid << "' in file '" << snpFile
              << "' could not be matched with SNP in BGEN file '" << bgenFile << "'!\n";
  }
  // All unmatched SNPs are printed first; Error then ends the process with an empty message.
  Error("");
}

void BgenIndexParser::printStatus(const std::string& label, std::uint32_t* counter) const {
  ++*counter;
  // Every tenth row prints +, every other fifth row prints -, and the rest print nothing. For
  // example, rows 5, 10 and 15 show -, + and -.
  const char* marker = *counter % 10 == 0 ? "+" : *counter % 5 == 0 ? "-" : nullptr;
  if (marker != nullptr) std::cout << "\r" << label << marker << std::flush;
}
