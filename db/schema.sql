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
  err VARCHAR(700) COLLATE utf8mb4_bin NOT NULL,
  msg VARCHAR(1000),
  UNIQUE KEY uk_err_msg_err (err)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 ROW_FORMAT=DYNAMIC;

-- Accounts, roles and their links (login and user information). `password` holds
-- "pbkdf2_sha256$<iterations>$<salt>$<base64 key>".
CREATE TABLE IF NOT EXISTS `user` (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  username VARCHAR(100) NOT NULL,
  password VARCHAR(255) NOT NULL DEFAULT '',
  empname VARCHAR(100),
  pastureid INT,
  telephone VARCHAR(50),
  enable INT NOT NULL DEFAULT 1,
  createTime DATETIME DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY uk_user_username (username)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `role` (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(100) NOT NULL,
  enable INT NOT NULL DEFAULT 1,
  sort INT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `user_role` (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  user_id INT NOT NULL,
  role_id INT NOT NULL,
  KEY idx_user_role_user (user_id),
  KEY idx_user_role_role (role_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Maintenance plans and their work orders, read by the maintenance-plan calendar.
-- plantime is text beginning YYYY-MM-DD (the calendar reads it as text).
CREATE TABLE IF NOT EXISTS seviceplan (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  eqId INT NOT NULL,
  month VARCHAR(7),
  upkeepName VARCHAR(255),
  KEY idx_seviceplan_eq (eqId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS bigupkeep (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  seviceplanId INT NOT NULL,
  plantime VARCHAR(32),
  flowCompeleted INT NOT NULL DEFAULT 0,
  pushbackId INT,
  KEY idx_bigupkeep_plan (seviceplanId, plantime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Meters (electricity meters have meterType '电表'); the pushed meter readings check them.
CREATE TABLE IF NOT EXISTS measure (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  meterNumber VARCHAR(50),
  meterType VARCHAR(50),
  isdel INT NOT NULL DEFAULT 0,
  KEY idx_measure_number (meterNumber)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The creation script that Testpartitions runs in a new database (first row, column `sql`).
CREATE TABLE IF NOT EXISTS sql_new (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  `sql` LONGTEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
