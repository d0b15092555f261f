-- Tables the service itself needs. Loaded into an empty database by scripts/run and the tests.
SET NAMES utf8mb4;

CREATE TABLE IF NOT EXISTS apisql (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  sqlname VARCHAR(100) NOT NULL,
  sqlstr TEXT,
  params VARCHAR(1000),
  ENABLE INT NOT NULL DEFAULT 1,
  remark VARCHAR(255),
  UNIQUE KEY uk_apisql_sqlname (sqlname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The error catalogue: database error texts (err) and the texts shown to users in their place.
CREATE TABLE IF NOT EXISTS err_msg (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  err VARCHAR(700) NOT NULL,
  msg VARCHAR(1000),
  UNIQUE KEY uk_err_msg_err (err)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 ROW_FORMAT=DYNAMIC;
