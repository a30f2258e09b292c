// The SQL dialect test: DB_TYPE set to exactly "MSSQL" selects Microsoft SQL Server's.
#include <cstdlib>
#include <cstring>

#include "kw_public.h"

extern "C" int isMSSQL(void) {
  const char *db_type = std::getenv("DB_TYPE");
  return db_type != nullptr && std::strcmp(db_type, "MSSQL") == 0 ? 1 : 0;
}
