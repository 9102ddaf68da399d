#ifndef KESTREL_BGENINDEXPARSER_H
#define KESTREL_BGENINDEXPARSER_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "db/sqlite3connection.h"
#include "meta.h"
#include "sumstatsdata.h"

// Where one variant's record starts in a BGEN file, as its index holds it.
struct BgenIndex {
  std::string rsid;
  std::int32_t position = 0;
  std::int64_t file_start_position = 0;  // byte offset of the identifying data
  std::int64_t size_in_bytes = 0;
  // allele1 and allele2 as the index names them. Together with rsid and
  // position they must match the identifying data found at the offset; an
  // entry without alleles (made from an offset alone) is read unchecked.
  std::vector<std::string> alleles;
};

// Finds, in a BGEN index file (an SQLite database with a VARIANT table), the
// record of every SNP of a region, matching all five identity fields. The
// region's SNPs go into a temporary table that SQLite joins with VARIANT, so
// the index is never read whole; every value is bound as a parameter.
//
// All work happens in a constructor; the connection stays open (read-only)
// until the parser is destroyed. A region SNP that the index lacks is listed
// on standard output and ends the program.
class BgenIndexParser {
 public:
  // What the index records of the file it indexes.
  struct MetaData {
    std::string filename;
    std::int64_t file_size = 0;
    std::vector<unsigned char> first_1000_bytes;
  };

  // Fills out->at(i) for every SNP index i of snpMap; out must already hold
  // one entry per SNP. bgenFile and snpFile only name files in the report of
  // unmatched SNPs.
  BgenIndexParser(const std::string& bgenFile, const std::string& indexFile, const std::string& snpFile,
                  const SumStatsData::MetaMap& snpMap, std::vector<BgenIndex>* out);
  // Reads the first row of the index's Metadata table.
  BgenIndexParser(const std::string& indexFile, MetaData* metaData);

  void insertMetaIntoTable(const SumStatsData::MetaMap& snpMap, db::SQLStatement* statement);
  void getMetaFromTable(const SumStatsData::MetaMap& snpMap, db::SQLStatement* statement,
                        std::vector<BgenIndex>* out);
  // Lists the SNPs of included_ missing from matched_ and ends the program
  // when there is any.
  void checkNotMatchedSNPs(const std::string& bgenFile, const std::string& snpFile) const;
  // Advances the counter; draws "-" on every 5th and "+" on every 10th call.
  void printStatus(const std::string& label, std::uint32_t* counter) const;

 private:
  std::set<Meta> matched_;
  std::set<Meta> included_;
  db::Connection::UniquePtr connection_;
};

#endif
