-- Demo data for scripts/run: a small group of pastures with departments, equipment and parts,
-- the administrator account and a few named SQL rows. Loaded once after db/schema.sql.
-- Demo login: admin / admin123 (demo only; change it before any real use).
SET NAMES utf8mb4;

CREATE TABLE IF NOT EXISTS pasture (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(100) NOT NULL,
  code VARCHAR(20),
  address VARCHAR(255),
  enable INT NOT NULL DEFAULT 1,
  sort INT,
  company_code VARCHAR(20) COMMENT 'SAP company code (BUKRS, EKORG)',
  factory_code VARCHAR(20) COMMENT 'SAP plant (WERKS)',
  longitude DECIMAL(10,6),
  latitude DECIMAL(10,6)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS department (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(100) NOT NULL,
  pastureId INT NOT NULL,
  enable INT NOT NULL DEFAULT 1,
  isDel INT NOT NULL DEFAULT 0,
  isPasture INT NOT NULL DEFAULT 0,
  sort INT,
  costCenter_code VARCHAR(20) COMMENT 'SAP cost centre (KOSTL)',
  KEY idx_department_pasture (pastureId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS eqclass (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  typeCode VARCHAR(20),
  typeName VARCHAR(100) NOT NULL,
  enable INT NOT NULL DEFAULT 1
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS equipment (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  eqCode VARCHAR(50) NOT NULL,
  eqName VARCHAR(100) NOT NULL,
  model VARCHAR(100),
  pastureId INT NOT NULL,
  departmentId INT,
  eqClassId INT,
  brand VARCHAR(100),
  purchaseDate DATE,
  originalValue DECIMAL(12,2),
  status INT NOT NULL DEFAULT 1 COMMENT '1 running, 2 idle, 3 under repair, 4 scrapped',
  enable INT NOT NULL DEFAULT 1,
  financeCode VARCHAR(50) COMMENT 'fixed-asset number (SAP ANLN1)',
  UNIQUE KEY uk_equipment_code (eqCode),
  KEY idx_equipment_pasture (pastureId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS parts (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  partCode VARCHAR(50) NOT NULL,
  name VARCHAR(100) NOT NULL,
  model VARCHAR(100),
  unit VARCHAR(20),
  price DECIMAL(10,2) NOT NULL DEFAULT 0,
  pastureId INT NOT NULL,
  statue INT NOT NULL DEFAULT 1,
  KEY idx_parts_pasture (pastureId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO pasture (id, name, code, address, sort, company_code, factory_code, longitude, latitude) VALUES
  (1, '现代牧业(马鞍山)牧场', 'MAS', '安徽省马鞍山市博望区', 1, '1001', 'M005', 118.823500, 31.562100),
  (2, '现代牧业(蚌埠)牧场', 'BB', '安徽省蚌埠市怀远县', 2, '1002', 'M006', 117.205100, 32.970300),
  (3, '现代牧业(塞北)牧场', 'SB', '河北省张家口市塞北管理区', 3, '1003', 'M007', 115.795600, 41.610900);

INSERT INTO department (id, name, pastureId, sort) VALUES
  (1, '挤奶厅', 1, 1), (2, '饲喂组', 1, 2), (3, '设备维修组', 1, 3),
  (4, '挤奶厅', 2, 1), (5, '饲喂组', 2, 2),
  (6, '挤奶厅', 3, 1), (7, '粪污处理站', 3, 2);

INSERT INTO eqclass (id, typeCode, typeName) VALUES
  (1, 'JN', '挤奶设备'), (2, 'SW', '饲喂设备'), (3, 'HJ', '环境控制设备'), (4, 'FW', '粪污处理设备');

INSERT INTO equipment (id, eqCode, eqName, model, pastureId, departmentId, eqClassId, brand,
                       purchaseDate, originalValue, status) VALUES
  (1, 'MAS-JN-001', '转盘挤奶机', '80位转盘', 1, 1, 1, '利拉伐', '2019-05-20', 3600000.00, 1),
  (2, 'MAS-SW-001', 'TMR搅拌车', '25立方', 1, 2, 2, '司达特', '2020-03-11', 980000.00, 1),
  (3, 'MAS-HJ-001', '牛舍大风扇', '7.3米', 1, 3, 3, '金牧', '2021-06-01', 45000.00, 2),
  (4, 'BB-JN-001', '并列式挤奶机', '2x40位', 2, 4, 1, '基伊埃', '2018-09-15', 2400000.00, 1),
  (5, 'BB-SW-001', '推料机器人', 'Juno', 2, 5, 2, '利拉伐', '2022-04-08', 520000.00, 3),
  (6, 'SB-JN-001', '转盘挤奶机', '72位转盘', 3, 6, 1, '博美特', '2017-11-30', 3100000.00, 1),
  (7, 'SB-FW-001', '固液分离机', 'FZ-280', 3, 7, 4, '百灵', '2019-08-22', 260000.00, 1);

INSERT INTO parts (id, partCode, name, model, unit, price, pastureId) VALUES
  (1, 'P-0001', '挤奶杯内衬', 'LL-2000', '个', 38.50, 1),
  (2, 'P-0002', '真空泵皮带', 'B-1650', '条', 65.00, 1),
  (3, 'P-0003', 'TMR刀片', '司达特25方', '片', 210.00, 1),
  (4, 'P-0001', '挤奶杯内衬', 'LL-2000', '个', 38.50, 2),
  (5, 'P-0004', '液压油', '46号 18L', '桶', 420.00, 2),
  (6, 'P-0005', '分离机筛网', 'FZ-280 0.5mm', '张', 1350.00, 3);

-- Administrator account; the password is stored as PBKDF2-HMAC-SHA256.
INSERT INTO `user` (id, username, password, empname, pastureid, enable) VALUES
  (1, 'admin', 'pbkdf2_sha256$260000$eqdemoSalt2026$D7FQnQKuLEsKp3lwQHqhXva8AKa9tkHWccZVBLWKj9w=',
   '系统管理员', 1, 1);

INSERT INTO `role` (id, name, enable, sort) VALUES
  (1, '系统管理员', 1, 1), (2, '设备管理员', 1, 2), (3, '停用角色', 0, 3);

INSERT INTO `user_role` (user_id, role_id) VALUES (1, 1), (1, 2), (1, 3);

-- Named SQL rows the demo can call through /authdata/GetDataByName and /authdata/PostDataByName.
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('getPastureList',
   'SELECT id, name, code, address FROM pasture WHERE enable = 1 ORDER BY sort, id',
   '', 1, '牧场列表'),
  ('getDepartmentList',
   'SELECT id, name, pastureId FROM department WHERE enable = 1 AND pastureId = ? ORDER BY sort, id',
   'pastureId', 1, '牧场的部门列表'),
  ('getEquipmentList',
   'SELECT e.id, e.eqCode, e.eqName, e.model, p.name AS pastureName, d.name AS departmentName, c.typeName, e.brand, DATE_FORMAT(e.purchaseDate, ''%Y-%m-%d'') AS purchaseDate, e.status FROM equipment e JOIN pasture p ON p.id = e.pastureId LEFT JOIN department d ON d.id = e.departmentId LEFT JOIN eqclass c ON c.id = e.eqClassId WHERE e.enable = 1 AND e.pastureId = ? ORDER BY e.eqCode',
   'pastureId', 1, '设备台账(分页)'),
  ('getPartsList',
   'SELECT id, partCode, name, model, unit, price FROM parts WHERE statue = 1 AND pastureId = ? ORDER BY partCode',
   'pastureId', 1, '备件列表'),
  ('updateEquipmentStatus',
   'UPDATE equipment SET status = ? WHERE id = ?',
   'status,id', 1, '修改设备状态');

-- Spare-part stock and stock-in documents (head and lines), booked through
-- /authdata/ExecDataByConfig as one transaction.
CREATE TABLE IF NOT EXISTS partrepertory (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  partId INT NOT NULL,
  pastureId INT NOT NULL,
  reportery DECIMAL(12,2) NOT NULL DEFAULT 0,
  UNIQUE KEY uk_partrepertory (partId, pastureId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS bigpartlaid (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  laidCode VARCHAR(50) NOT NULL,
  pastureId INT NOT NULL,
  laidTime DATE,
  createdBy VARCHAR(50) NOT NULL DEFAULT '',
  createTime DATETIME DEFAULT CURRENT_TIMESTAMP,
  purchaseId VARCHAR(50) NOT NULL DEFAULT '' COMMENT 'buyeCode of the purchase order',
  storageTime DATETIME,
  creatDate DATETIME DEFAULT CURRENT_TIMESTAMP,
  proofCode VARCHAR(50) NOT NULL DEFAULT '' COMMENT 'SAP material document',
  UNIQUE KEY uk_bigpartlaid_code (laidCode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS bigpartlaiddetail (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  bigpartlaidid INT NOT NULL,
  partId INT NOT NULL,
  amount DECIMAL(12,2) NOT NULL,
  price DECIMAL(12,2) NOT NULL,
  KEY idx_bigpartlaiddetail_head (bigpartlaidid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO partrepertory (partId, pastureId, reportery) VALUES
  (1, 1, 120.00), (2, 1, 8.00), (3, 1, 16.00), (4, 2, 60.00), (5, 2, 12.00), (6, 3, 4.00);

INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('checkLaidCode',
   'SELECT IF(COUNT(*) > 0, CONCAT(''入库单号'', ?, ''已存在''), '''') AS vmsg FROM bigpartlaid WHERE laidCode = ?',
   'laidCode,laidCode', 1, '入库单号查重'),
  -- The head comes first in a booking (the EAS push follows the first entry), before the code
  -- check: an already-booked code then inserts nothing here, and the check, which reads beside
  -- the transaction, refuses it by name rather than the unique key by its key name. The unique
  -- key finds the booked code: an INSERT ... SELECT ... WHERE NOT EXISTS would read the index
  -- with shared gap locks and take the table's auto-increment lock for the whole statement, and
  -- bookings of distinct codes side by side deadlock on the two.
  ('insertBigPartlaid',
   'INSERT INTO bigpartlaid (laidCode, pastureId, laidTime, createdBy) VALUES (?, ?, ?, ?) ON DUPLICATE KEY UPDATE laidCode = laidCode',
   'laidCode,pastureId,laidTime,jwt_username', 1, '入库单表头 (SAP posts a stock-in after it, EAS pushes it)'),
  ('insertBigPartLaidDetail',
   'INSERT INTO bigpartlaiddetail (bigpartlaidid, partId, amount, price) VALUES (?, ?, ?, ?)',
   'bigpartlaidid,partId,amount,price', 1, '入库单明细'),
  ('addPartRepertory',
   'INSERT INTO partrepertory (partId, pastureId, reportery) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE reportery = reportery + VALUES(reportery)',
   'partId,pastureId,amount', 1, '入库加库存'),
  ('getPartRepertory',
   'SELECT r.partId, p.partCode, p.name, r.reportery FROM partrepertory r JOIN parts p ON p.id = r.partId WHERE r.pastureId = ? ORDER BY p.partCode',
   'pastureId', 1, '备件库存');

-- SAP gateway: master data, purchase orders and the stock bills that are posted to SAP
-- (heads with their lines by bigId). Quantities and prices are FLOAT, as deployed.
UPDATE department SET costCenter_code = CONCAT('CC', LPAD(id, 4, '0'));

CREATE TABLE IF NOT EXISTS warehouse (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  pastureId INT, warehoseCode VARCHAR(20), warehoseName VARCHAR(50)) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS provider (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  providerNumber VARCHAR(20), providerName VARCHAR(100)) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS bigcontract (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  isZeroStock INT NOT NULL DEFAULT 0 COMMENT '1 consignment stock', providerId INT,
  providerName VARCHAR(100)) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS contract (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, bigId INT,
  partCode VARCHAR(50), unit VARCHAR(20), price VARCHAR(20)) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS brand (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  brandName VARCHAR(50)) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS part_repertory (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  contractId INT COMMENT 'negative: stock without contract', providerId INT,
  location VARCHAR(50)) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS bigpartpurchase (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  orderNumber VARCHAR(50)) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS bigbuydetail (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  matchCode VARCHAR(50), zeroCou INT NOT NULL DEFAULT 0, buyeCode VARCHAR(50),
  buyerDate DATETIME, pastureId INT, providerId INT, sapNumber VARCHAR(50) NOT NULL DEFAULT '',
  sapStatus INT NOT NULL DEFAULT 0) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS buydetail (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, bigId INT,
  contractId INT, amount INT, rowNumber INT NOT NULL DEFAULT 0) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS partlaid (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, bigId INT,
  contractId INT, locationId INT, providerId INT, brandId INT, partId INT, storageAmount FLOAT,
  partCode VARCHAR(50), partName VARCHAR(50), specification VARCHAR(50), price FLOAT,
  sumPrice FLOAT, dflag INT NOT NULL DEFAULT 0, rowNumber INT NOT NULL DEFAULT 0)
  DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS bigpartuse (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  useForm VARCHAR(50), pastureId INT, departmentId INT, receiveTime DATETIME,
  proofCode VARCHAR(50) NOT NULL DEFAULT '') DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS partuse (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, bigId INT,
  contractId INT, locationId INT, eqId INT NOT NULL DEFAULT 0, brandId INT, checkoutNumber FLOAT,
  partCode VARCHAR(50), unit VARCHAR(20), partName VARCHAR(50), specification VARCHAR(50),
  price FLOAT, sumPrice FLOAT, dflag INT NOT NULL DEFAULT 0, rowNumber INT NOT NULL DEFAULT 0)
  DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS bigpartquit (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  useForm VARCHAR(50), pastureId INT, deptId INT, quitDate DATETIME,
  proofCode VARCHAR(50) NOT NULL DEFAULT '') DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS partquit (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, bigId INT,
  contractId INT, location VARCHAR(50), quitNumber FLOAT, brand VARCHAR(50),
  partCode VARCHAR(50), partName VARCHAR(50), specification VARCHAR(50), price FLOAT,
  sumPrice FLOAT, dflag INT NOT NULL DEFAULT 0, rowNumber INT NOT NULL DEFAULT 0)
  DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS bigpartrefund (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  useForm VARCHAR(50), pastureId INT, providerId INT, createTime DATETIME,
  proofCode VARCHAR(50) NOT NULL DEFAULT '') DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS partrefund (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, bigId INT,
  contractId INT, location VARCHAR(50), refundNumber FLOAT, brand VARCHAR(50),
  partCode VARCHAR(50), partName VARCHAR(50), specification VARCHAR(50), price FLOAT,
  sumPrice FLOAT, dflag INT NOT NULL DEFAULT 0, rowNumber INT NOT NULL DEFAULT 0)
  DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS bigparttransfer (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  applyCode VARCHAR(50), creatDate DATETIME, applyDate DATETIME, laidCode VARCHAR(50),
  pastureId INT, inPastureId INT) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS parttransfer (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, bigId INT,
  partId INT, partRepId INT, partCode VARCHAR(50), amount VARCHAR(20), unit VARCHAR(20))
  DEFAULT CHARSET=utf8mb4;

INSERT INTO warehouse (id, pastureId, warehoseCode, warehoseName) VALUES
  (1, 1, 'W001', '马鞍山备件库'), (2, 2, 'W201', '蚌埠备件库');
INSERT INTO provider (id, providerNumber, providerName) VALUES
  (1, 'V0001', '利拉伐(天津)有限公司'), (2, 'V0002', '安徽牧机配件商行');
INSERT INTO bigcontract (id, isZeroStock, providerId, providerName) VALUES
  (1, 0, 1, '利拉伐(天津)有限公司'), (2, 1, 2, '安徽牧机配件商行');
INSERT INTO contract (id, bigId, partCode, unit, price) VALUES
  (1, 1, 'P-0001', '个', '38.50'), (2, 2, 'P-0002', '条', '65.00');
INSERT INTO brand (id, brandName) VALUES (1, '利拉伐');
INSERT INTO bigpartpurchase (id, orderNumber) VALUES (1, 'CG-DEMO-001');
INSERT INTO bigbuydetail (id, matchCode, zeroCou, buyeCode, buyerDate, pastureId, providerId)
  VALUES (1, 'CG-DEMO-001', 1, 'MAS-CG20261201', '2026-12-01 09:00:00', 1, 1);
INSERT INTO buydetail (id, bigId, contractId, amount, rowNumber) VALUES (1, 1, 1, 20, 1);
-- The line of a stock-in as SAP reads it (contract, storage location, quantity).
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('addPartLaid',
   'INSERT INTO partlaid (bigId, contractId, locationId, partId, storageAmount) VALUES (?, ?, ?, ?, ?)',
   'bigId,contractId,locationId,partId,amount', 1, '入库单 SAP 明细');

-- An issue posted to SAP (material document 4900001234), listed by POST
-- /authdata/sap/proof/detail {"orderNumber": "CK-DEMO-SAP", "NumberType": 3}.
INSERT INTO bigpartuse (id, useForm, pastureId, departmentId, receiveTime, proofCode)
  VALUES (1, 'CK-DEMO-SAP', 1, 3, '2026-12-05 09:00:00', '4900001234');
INSERT INTO partuse (bigId, contractId, locationId, eqId, brandId, checkoutNumber, partCode,
                     unit, partName, specification, price, sumPrice)
  VALUES (1, 1, 1, 1, 1, 2, 'P-0001', '个', '挤奶杯内衬', 'LL-2000', 38.5, 77),
         (1, 2, 1, 2, 0, 1, 'P-0002', '条', '真空泵皮带', 'B-1650', 65, 65);
-- Beacon receiver (serial routes, only with [comm] PortName): reference points, their
-- fingerprints and each tag's latest readings. The service writes them as upserts on these keys.
CREATE TABLE IF NOT EXISTS cps_m (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  barid INT NOT NULL DEFAULT 1,
  x INT NOT NULL,
  y INT NOT NULL,
  UNIQUE KEY uk_cps_m_xy (x, y)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS cps_d (
  pid INT NOT NULL,
  beaconid INT NOT NULL,
  rssi INT NOT NULL,
  UNIQUE KEY uk_cps_d_pid_beacon (pid, beaconid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS cps_point (
  tagid INT UNSIGNED NOT NULL,
  beaconid INT NOT NULL,
  rssi INT NOT NULL,
  UNIQUE KEY uk_cps_point_tag_beacon (tagid, beaconid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Video recorder: one row per maintenance work order (written through the record-mapper handle).
CREATE TABLE IF NOT EXISTS video (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  empId BIGINT NOT NULL DEFAULT 0,
  deviceId VARCHAR(100) NOT NULL DEFAULT '',
  upkeepId BIGINT NOT NULL DEFAULT 0,
  createTime DATETIME NULL,
  newCreateTime DATETIME NULL,
  location VARCHAR(500) NOT NULL DEFAULT '',
  endRecord INT NOT NULL DEFAULT 0,
  KEY idx_video_upkeep (upkeepId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- Kingdee EAS push: the sync flags of the pushed rows (issync 1 = pushed, msg = the last push
-- error), the named SQL of the part master data and of the stock-in bill. The stock tables of
-- the bill kinds get the same two columns wherever they exist; the other bills' named SQL
-- (syncEASPpartuse and the others) are deployment content.
ALTER TABLE parts ADD COLUMN IF NOT EXISTS issync INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS msg VARCHAR(255);
ALTER TABLE bigpartlaid ADD COLUMN IF NOT EXISTS issync INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS msg VARCHAR(255);
ALTER TABLE IF EXISTS bigpartuse ADD COLUMN IF NOT EXISTS issync INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS msg VARCHAR(255);
ALTER TABLE IF EXISTS bigpartquit ADD COLUMN IF NOT EXISTS issync INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS msg VARCHAR(255);
ALTER TABLE IF EXISTS bigpartrefund ADD COLUMN IF NOT EXISTS issync INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS msg VARCHAR(255);
ALTER TABLE IF EXISTS bigparttransfer ADD COLUMN IF NOT EXISTS issync INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS msg VARCHAR(255);

INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('syncEASParts',
   'SELECT partCode AS materialNumber, name AS materialName, CAST(pastureId AS CHAR) AS materialGroup, IFNULL(model, '''') AS model, IFNULL(unit, '''') AS baseUnit, '''' AS kaClass FROM parts WHERE id = ?',
   'id', 1, '备件推送 EAS'),
  -- One row per stock-in line (head values repeated), the bill code bound once. The demo has
  -- no tax: the contract price is both price and tax price. Business, payment and transaction
  -- types and the currency are those of an ordinary purchase in the group's EAS.
  ('syncEASPpartlaid',
   'SELECT CAST(b.id AS CHAR) AS id, b.laidCode AS BillNumber, ''001'' AS TransactionType, DATE_FORMAT(b.laidTime, ''%Y-%m-%d'') AS BizDate, ''110'' AS BizType, ''BB01'' AS Currency, ''004'' AS PaymentType, p.factory_code AS StorageOrgUnit, v.providerNumber AS BalanceSupplier, CONCAT(''备件入库 '', b.laidCode) AS Description, b.createdBy AS Creator, CAST(bc.isZeroStock AS CHAR) AS isZeroStock, CAST(CAST(l.storageAmount AS DECIMAL(12,2)) AS CHAR) AS Qty, CAST(CAST(c.price AS DECIMAL(12,2)) AS CHAR) AS Price, CAST(CAST(c.price AS DECIMAL(12,2)) AS CHAR) AS TaxPrice, CAST(CAST(c.price AS DECIMAL(12,2)) AS CHAR) AS ActualPrice, CAST(CAST(c.price AS DECIMAL(12,2)) AS CHAR) AS ActualTaxPrice, CAST(CAST(c.price AS DECIMAL(12,2)) AS CHAR) AS UnitPurchaseCost, CAST(CAST(c.price AS DECIMAL(12,2)) AS CHAR) AS UnitActualCost, CAST(CAST(l.storageAmount * c.price AS DECIMAL(12,2)) AS CHAR) AS Amount, CAST(CAST(l.storageAmount * c.price AS DECIMAL(12,2)) AS CHAR) AS TaxAmount, CAST(CAST(l.storageAmount * c.price AS DECIMAL(12,2)) AS CHAR) AS PurchaseCost, CAST(CAST(l.storageAmount * c.price AS DECIMAL(12,2)) AS CHAR) AS ActualCost, CAST(bc.id AS CHAR) AS ContractNumber, c.partCode AS Material, c.unit AS Unit, w.warehoseCode AS Warehouse FROM bigpartlaid b JOIN pasture p ON p.id = b.pastureId JOIN partlaid l ON l.bigId = b.id LEFT JOIN contract c ON c.id = l.contractId LEFT JOIN bigcontract bc ON bc.id = c.bigId LEFT JOIN provider v ON v.id = bc.providerId LEFT JOIN warehouse w ON w.id = l.locationId WHERE b.laidCode = ? ORDER BY l.id',
   'laidCode', 1, '入库单推送 EAS');
-- Indicator workbooks, report mail and report downloads: the columns the workbooks' fixed
-- queries read, the mail list (MailStart = 1 and MailHost in app.ini send it; the sender's
-- password is empty here and must be set), monthly cost figures per department for this year
-- and the last, and the named SQL rows the workbooks are filled from (parameter month:
-- YYYY-MM-DD; a value that is no date reads as the whole current year).
ALTER TABLE pasture ADD COLUMN IF NOT EXISTS isdel INT NOT NULL DEFAULT 0;
ALTER TABLE department ADD COLUMN IF NOT EXISTS isDel INT NOT NULL DEFAULT 0;

CREATE TABLE IF NOT EXISTS mailreport (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  addr VARCHAR(255),
  type VARCHAR(10),
  pas VARCHAR(255),
  title VARCHAR(255),
  note TEXT,
  enable INT NOT NULL DEFAULT 1
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO mailreport (addr, type, pas, title, note, enable) VALUES
  ('reports@example.com', '1', '', '设备指标日报', '今日集团设备指标见附件。', 1),
  ('manager@example.com', '0', NULL, NULL, NULL, 1);

CREATE TABLE IF NOT EXISTS eqcostmonth (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  pastureId INT NOT NULL,
  departmentId INT NOT NULL,
  year INT NOT NULL,
  month INT NOT NULL,
  ftype VARCHAR(50) NOT NULL,
  budget DECIMAL(12,2) NOT NULL,
  limitValue DECIMAL(12,2) NOT NULL,
  actual DECIMAL(12,2) NOT NULL,
  KEY idx_eqcostmonth (year, pastureId, departmentId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO eqcostmonth (pastureId, departmentId, year, month, ftype, budget, limitValue, actual)
SELECT d.pastureId, d.id, YEAR(CURDATE()) - y.seq, m.seq, i.ftype, 10 + i.k * 3 + d.id,
       ROUND((10 + i.k * 3 + d.id) * 0.95, 2),
       ROUND((10 + i.k * 3 + d.id) * 0.95 * (0.8 + MOD(m.seq * 7 + i.k * 3 + d.id, 5) / 10), 2)
FROM department d
CROSS JOIN seq_0_to_1 y
CROSS JOIN seq_1_to_12 m
CROSS JOIN (SELECT 0 k, '维修费（万元）' ftype UNION ALL SELECT 1 k, '电费（万元）' ftype UNION ALL SELECT 2 k, '燃动费（万元）' ftype UNION ALL SELECT 3 k, '水费（万元）' ftype UNION ALL SELECT 4 k, '设备指标（万元）' ftype UNION ALL SELECT 5 k, '电量（度）' ftype UNION ALL SELECT 6 k, '用水量（吨）' ftype UNION ALL SELECT 7 k, '柴油用量（L）' ftype) i;

INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('getMailReportJY',
   'SELECT c.ftype, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') dac, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(c.limitValue), 1), ''%'') dacY FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) GROUP BY c.ftype',
   'month', 1, '集团年度指标'),
  ('getMailReportJM',
   'SELECT CAST(c.month AS CHAR) num, c.ftype, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(c.limitValue) AS CHAR) qmonthBudget, CAST(SUM(c.actual) AS CHAR) sumPrice, CAST(SUM(c.limitValue - c.actual) AS CHAR) asave, CONCAT(ROUND(100 * SUM(c.actual) / SUM(c.limitValue), 1), ''%'') dac, CONCAT(ROUND(100 * SUM(c.actual) / SUM(c.budget), 1), ''%'') dacY FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) AND c.month <= IFNULL(MONTH(x.m), 12) GROUP BY c.month, c.ftype',
   'month', 1, '集团月度指标'),
  ('getMailReportMY',
   'SELECT c.ftype, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') dac, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(c.limitValue), 1), ''%'') dacY FROM eqcostmonth c JOIN (SELECT ? m, ? p) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) AND c.pastureId = x.p GROUP BY c.ftype',
   'month,pastureId', 1, '牧场年度指标'),
  ('getMailReportMM',
   'SELECT CAST(c.month AS CHAR) num, c.ftype, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(c.limitValue) AS CHAR) qmonthBudget, CAST(SUM(c.actual) AS CHAR) sumPrice, CAST(SUM(c.limitValue - c.actual) AS CHAR) asave, CONCAT(ROUND(100 * SUM(c.actual) / SUM(c.limitValue), 1), ''%'') dac, CONCAT(ROUND(100 * SUM(c.actual) / SUM(c.budget), 1), ''%'') dacY FROM eqcostmonth c JOIN (SELECT ? m, ? p) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) AND c.month <= IFNULL(MONTH(x.m), 12) AND c.pastureId = x.p GROUP BY c.month, c.ftype',
   'month,pastureId', 1, '牧场月度指标'),
  ('getMailReportBY',
   'SELECT c.ftype, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') dac, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(c.limitValue), 1), ''%'') dacY FROM eqcostmonth c JOIN (SELECT ? m, ? d) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) AND c.departmentId = x.d GROUP BY c.ftype',
   'month,departmentId', 1, '部门年度指标'),
  ('getMailReportBM',
   'SELECT CAST(c.month AS CHAR) num, c.ftype, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(c.limitValue) AS CHAR) qmonthBudget, CAST(SUM(c.actual) AS CHAR) sumPrice, CAST(SUM(c.limitValue - c.actual) AS CHAR) asave, CONCAT(ROUND(100 * SUM(c.actual) / SUM(c.limitValue), 1), ''%'') dac, CONCAT(ROUND(100 * SUM(c.actual) / SUM(c.budget), 1), ''%'') dacY FROM eqcostmonth c JOIN (SELECT ? m, ? d) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) AND c.month <= IFNULL(MONTH(x.m), 12) AND c.departmentId = x.d GROUP BY c.month, c.ftype',
   'month,departmentId', 1, '部门月度指标'),
  ('getChooseEqMonthBudgetListSumAll',
   'SELECT p.name pastureName, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') realReason FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) JOIN pasture p ON p.id = c.pastureId WHERE c.ftype = ''设备指标（万元）'' GROUP BY p.id, p.name ORDER BY p.id',
   'month', 1, '设备指标汇总'),
  ('getChooseMonthWX',
   'SELECT CAST(d.id AS CHAR) sort, p.name pastureName, d.name deptname, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') realReason FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) JOIN pasture p ON p.id = c.pastureId JOIN department d ON d.id = c.departmentId WHERE c.ftype = ''维修费（万元）'' GROUP BY d.id, p.name, d.name ORDER BY d.id',
   'month', 1, '维修费（万元）'),
  ('getChooseWaterPrice',
   'SELECT CAST(d.id AS CHAR) sort, p.name pastureName, d.name deptname, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') realReason FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) JOIN pasture p ON p.id = c.pastureId JOIN department d ON d.id = c.departmentId WHERE c.ftype = ''水费（万元）'' GROUP BY d.id, p.name, d.name ORDER BY d.id',
   'month', 1, '水费（万元）'),
  ('getChooseElectricityPrice',
   'SELECT CAST(d.id AS CHAR) sort, p.name pastureName, d.name deptname, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') realReason FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) JOIN pasture p ON p.id = c.pastureId JOIN department d ON d.id = c.departmentId WHERE c.ftype = ''电费（万元）'' GROUP BY d.id, p.name, d.name ORDER BY d.id',
   'month', 1, '电费（万元）'),
  ('getChooseMonthiolPrice',
   'SELECT CAST(d.id AS CHAR) sort, p.name pastureName, d.name deptname, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') realReason FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) JOIN pasture p ON p.id = c.pastureId JOIN department d ON d.id = c.departmentId WHERE c.ftype = ''燃动费（万元）'' GROUP BY d.id, p.name, d.name ORDER BY d.id',
   'month', 1, '燃动费（万元）'),
  ('getChooseMonthWater',
   'SELECT CAST(d.id AS CHAR) sort, p.name pastureName, d.name deptname, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') realReason FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) JOIN pasture p ON p.id = c.pastureId JOIN department d ON d.id = c.departmentId WHERE c.ftype = ''用水量（吨）'' GROUP BY d.id, p.name, d.name ORDER BY d.id',
   'month', 1, '用水量（吨）'),
  ('getChooseMonthElectricity',
   'SELECT CAST(d.id AS CHAR) sort, p.name pastureName, d.name deptname, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') realReason FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) JOIN pasture p ON p.id = c.pastureId JOIN department d ON d.id = c.departmentId WHERE c.ftype = ''电量（度）'' GROUP BY d.id, p.name, d.name ORDER BY d.id',
   'month', 1, '电量（度）'),
  ('getChooseMonthOilT',
   'SELECT CAST(d.id AS CHAR) sort, p.name pastureName, d.name deptname, CAST(SUM(c.budget) AS CHAR) monthBudget, CAST(SUM(c.limitValue) AS CHAR) monthLimit, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)) AS CHAR) qmonthBudget, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) AS CHAR) sumPrice, CAST(SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue - c.actual, 0)) AS CHAR) asave, CONCAT(ROUND(100 * SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.actual, 0)) / SUM(IF(c.month <= IFNULL(MONTH(x.m), 12), c.limitValue, 0)), 1), ''%'') realReason FROM eqcostmonth c JOIN (SELECT ? m) x ON c.year = IFNULL(YEAR(x.m), YEAR(CURDATE())) JOIN pasture p ON p.id = c.pastureId JOIN department d ON d.id = c.departmentId WHERE c.ftype = ''柴油用量（L）'' GROUP BY d.id, p.name, d.name ORDER BY d.id',
   'month', 1, '柴油用量（L）');
-- ---------------------------------------------------------------------------------------------
-- Scheduled jobs: nightly stock snapshots and WeChat Work (messages, members, EAS notice).
-- ---------------------------------------------------------------------------------------------
ALTER TABLE parts ADD COLUMN IF NOT EXISTS categoryId2 INT;
ALTER TABLE parts ADD COLUMN IF NOT EXISTS issync INT NOT NULL DEFAULT 0;
ALTER TABLE parts ADD COLUMN IF NOT EXISTS chargeDate DATETIME;
ALTER TABLE bigpartlaid ADD COLUMN IF NOT EXISTS storageTime DATETIME;
ALTER TABLE `user` ADD COLUMN IF NOT EXISTS empid VARCHAR(64);
ALTER TABLE `role` ADD COLUMN IF NOT EXISTS easInformationReception INT NOT NULL DEFAULT 0;

-- Storage locations of the pastures and the stock held at them.
CREATE TABLE IF NOT EXISTS warehouse (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(100),
  pastureId INT NOT NULL,
  KEY idx_warehouse_pasture (pastureId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS part_repertory (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  partId INT NOT NULL,
  locationId INT NOT NULL,
  reportery DECIMAL(12,2) NOT NULL DEFAULT 0,
  KEY idx_part_repertory_location (locationId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Stock-in lines (heads in bigpartlaid) and issue documents (heads and lines).
CREATE TABLE IF NOT EXISTS partlaid (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  bigId INT NOT NULL,
  locationId INT,
  partId INT,
  storageAmount DECIMAL(12,2) NOT NULL DEFAULT 0,
  KEY idx_partlaid_head (bigId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS bigpartuse (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  pastureId INT,
  receiveTime DATETIME
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS partuse (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  bigId INT NOT NULL,
  partId INT,
  checkoutNumber DECIMAL(12,2) NOT NULL DEFAULT 0,
  quitNumber DECIMAL(12,2) NOT NULL DEFAULT 0,
  KEY idx_partuse_head (bigId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The SAP block above creates some of these tables with its own columns: add what the
-- snapshot jobs read.
ALTER TABLE warehouse ADD COLUMN IF NOT EXISTS name VARCHAR(100);
ALTER TABLE part_repertory ADD COLUMN IF NOT EXISTS partId INT,
  ADD COLUMN IF NOT EXISTS locationId INT,
  ADD COLUMN IF NOT EXISTS reportery DECIMAL(12,2) NOT NULL DEFAULT 0;
ALTER TABLE partlaid ADD COLUMN IF NOT EXISTS locationId INT, ADD COLUMN IF NOT EXISTS partId INT;
ALTER TABLE partuse ADD COLUMN IF NOT EXISTS partId INT,
  ADD COLUMN IF NOT EXISTS quitNumber DECIMAL(12,2) NOT NULL DEFAULT 0;

-- Nightly snapshot rows (per pasture: partClassId NULL; per pasture and category). The index
-- keeps each filler update to the rows of one label, pasture and category.
CREATE TABLE IF NOT EXISTS inventory_temporary (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  currentInventory DECIMAL(14,2),
  pastureId VARCHAR(20),
  inventoryDate VARCHAR(7),
  partClassId VARCHAR(20),
  beginningInventoryRK DECIMAL(14,2),
  beginningInventoryCK DECIMAL(14,2),
  endInventoryRK DECIMAL(14,2),
  endInventoryCK DECIMAL(14,2),
  KEY idx_inventory_temporary_label (inventoryDate, pastureId, partClassId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- WeChat Work: pending messages (sent = 1 once taken by the message job) and members.
CREATE TABLE IF NOT EXISTS wxworkmsg (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  date VARCHAR(10),
  userid VARCHAR(64),
  msg TEXT,
  formcode VARCHAR(20),
  type INT,
  note VARCHAR(255),
  sent INT NOT NULL DEFAULT 0,
  KEY idx_wxworkmsg_sent (sent)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS wxworkuser (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  userid VARCHAR(64) NOT NULL,
  name VARCHAR(64),
  department INT,
  empcode VARCHAR(64),
  UNIQUE KEY uk_wxworkuser_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

UPDATE parts SET categoryId2 = CASE id WHEN 3 THEN 20 WHEN 5 THEN 30 ELSE 10 END;
UPDATE `user` SET empid = 'admin' WHERE username = 'admin';
UPDATE `role` SET easInformationReception = 1 WHERE name = '设备管理员';

INSERT INTO warehouse (name, pastureId) VALUES
  ('马鞍山备件库', 1), ('蚌埠备件库', 2), ('塞北备件库', 3);
INSERT INTO part_repertory (partId, locationId, reportery) VALUES
  (1, 1, 120.00), (2, 1, 8.00), (3, 1, 16.00), (4, 2, 60.00), (5, 2, 12.00), (6, 3, 4.00);
INSERT INTO wxworkmsg (date, userid, msg, formcode, type) VALUES
  (DATE_FORMAT(NOW(), '%Y-%m-%d'), 'admin', '欢迎使用设备管理系统', 'demo', 0);

-- The message job reads these two rows straight from apisql: the pending rows (locked until
-- the marking is committed) and the statement that marks them as taken.
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('getWXworkMsg', 'SELECT id, userid, msg FROM wxworkmsg WHERE sent = 0 ORDER BY id FOR UPDATE',
   '', 1, '待发送的企业微信消息'),
  ('updateWXworkMsg', 'UPDATE wxworkmsg SET sent = 1 WHERE sent = 0', '', 1,
   '标记企业微信消息已取');
-- Equipment views: the statistics behind the home page and the charts, and the equipment and
-- part standards edited through the grids (/data/Equipment, /data/StandardPart; NoAuth > 0).
-- The figures are generated from January of last year up to the day the database is created.
CREATE TABLE IF NOT EXISTS month_no (n INT NOT NULL PRIMARY KEY) ENGINE=InnoDB;
CREATE TABLE IF NOT EXISTS day_no (n INT NOT NULL PRIMARY KEY) ENGINE=InnoDB;
INSERT INTO day_no (n) VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11), (12), (13),
  (14), (15), (16), (17), (18), (19), (20), (21), (22), (23), (24), (25), (26), (27), (28), (29),
  (30), (31);
INSERT INTO month_no (n) SELECT n FROM day_no WHERE n <= 12;

-- Costs per pasture, kind (elec, water, diesel, maintain) and month, with the month's budget.
CREATE TABLE IF NOT EXISTS stat_month (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  pastureId INT NOT NULL,
  kind VARCHAR(10) NOT NULL,
  month CHAR(7) NOT NULL,
  cost DECIMAL(12,2) NOT NULL DEFAULT 0,
  budget DECIMAL(12,2) NOT NULL DEFAULT 0,
  UNIQUE KEY uk_stat_month (pastureId, kind, month)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Energy costs per pasture, department, equipment class, kind and day.
CREATE TABLE IF NOT EXISTS stat_day (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  pastureId INT NOT NULL,
  departmentName VARCHAR(100) NOT NULL,
  eqClassId INT NOT NULL,
  kind VARCHAR(10) NOT NULL,
  day DATE NOT NULL,
  cost DECIMAL(12,2) NOT NULL,
  KEY idx_stat_day (pastureId, day)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Cows per pasture and month.
CREATE TABLE IF NOT EXISTS cow_month (
  pastureId INT NOT NULL,
  month CHAR(7) NOT NULL,
  cows INT NOT NULL,
  PRIMARY KEY (pastureId, month)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Upkeep and repair costs of single pieces of equipment.
CREATE TABLE IF NOT EXISTS equipment_cost (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  eqId INT NOT NULL,
  kind VARCHAR(10) NOT NULL COMMENT 'upkeep or repair',
  costOn DATE NOT NULL,
  amount DECIMAL(12,2) NOT NULL,
  KEY idx_equipment_cost (eqId, costOn)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO stat_day (pastureId, departmentName, eqClassId, kind, day, cost)
SELECT d.pastureId, d.name, 1 + (DAYOFYEAR(x.day) + d.id) % 4, k.kind, x.day,
       ROUND(k.base * (0.8 + ((DAYOFYEAR(x.day) * 37 + d.id * 11) % 41) / 100), 2)
FROM (SELECT MAKEDATE(y.y, 1) + INTERVAL (m.n - 1) MONTH + INTERVAL (dn.n - 1) DAY AS day
      FROM (SELECT YEAR(CURDATE()) - 1 AS y UNION ALL SELECT YEAR(CURDATE())) y
      JOIN month_no m JOIN day_no dn
      WHERE dn.n <= DAY(LAST_DAY(MAKEDATE(y.y, 1) + INTERVAL (m.n - 1) MONTH))) x
JOIN department d
JOIN (SELECT 'elec' AS kind, 900 AS base UNION ALL SELECT 'water', 260 UNION ALL
      SELECT 'diesel', 420) k
WHERE x.day <= CURDATE();

INSERT INTO cow_month (pastureId, month, cows)
SELECT p.id, DATE_FORMAT(MAKEDATE(y.y, 1) + INTERVAL (m.n - 1) MONTH, '%Y-%m'),
       2000 + p.id * 650 + m.n * 12
FROM pasture p JOIN month_no m
JOIN (SELECT YEAR(CURDATE()) - 1 AS y UNION ALL SELECT YEAR(CURDATE())) y;

INSERT INTO equipment_cost (eqId, kind, costOn, amount)
SELECT e.id, IF((e.id + m.n) % 3 = 0, 'repair', 'upkeep'),
       MAKEDATE(y.y, 1) + INTERVAL (m.n - 1) MONTH + INTERVAL (e.id * 3) DAY,
       ROUND(300 + (e.id * 211 + m.n * 97) % 1700, 2)
FROM equipment e JOIN month_no m
JOIN (SELECT YEAR(CURDATE()) - 1 AS y UNION ALL SELECT YEAR(CURDATE())) y
WHERE MAKEDATE(y.y, 1) + INTERVAL (m.n - 1) MONTH <= CURDATE();

INSERT INTO stat_month (pastureId, kind, month, cost, budget)
SELECT c.pastureId, k.kind, c.month, 0, k.budget * (1 + c.pastureId / 10)
FROM cow_month c
JOIN (SELECT 'elec' AS kind, 90000 AS budget UNION ALL SELECT 'water', 25000 UNION ALL
      SELECT 'diesel', 38000 UNION ALL SELECT 'maintain', 2500) k;
INSERT INTO stat_month (pastureId, kind, month, cost)
SELECT pastureId, kind, DATE_FORMAT(day, '%Y-%m'), SUM(cost) FROM stat_day
GROUP BY pastureId, kind, DATE_FORMAT(day, '%Y-%m')
ON DUPLICATE KEY UPDATE cost = stat_month.cost + VALUES(cost);
INSERT INTO stat_month (pastureId, kind, month, cost)
SELECT e.pastureId, 'maintain', DATE_FORMAT(x.costOn, '%Y-%m'), SUM(x.amount)
FROM equipment_cost x JOIN equipment e ON e.id = x.eqId
GROUP BY e.pastureId, DATE_FORMAT(x.costOn, '%Y-%m')
ON DUPLICATE KEY UPDATE cost = stat_month.cost + VALUES(cost);

-- Standards: units of an equipment class per department and pasture, money per part class and
-- pasture. The two procedures add the standard of one pasture.
CREATE TABLE IF NOT EXISTS equipment_standard (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  deapartmentName VARCHAR(100) NOT NULL,
  `use` VARCHAR(100),
  eqClassId INT NOT NULL,
  pastureId INT NOT NULL,
  equipmentNumber INT NOT NULL DEFAULT 0,
  eqCode VARCHAR(50),
  UNIQUE KEY uk_equipment_standard (deapartmentName, eqClassId, pastureId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS part_class (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  partName VARCHAR(100) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS part_standard (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  partClassId2 INT NOT NULL,
  pastureId INT NOT NULL,
  standardMoney DECIMAL(12,2) NOT NULL DEFAULT 0,
  UNIQUE KEY uk_part_standard (partClassId2, pastureId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Single-statement bodies, so that the file loads through the mariadb client as it is.
DROP PROCEDURE IF EXISTS add_equipment_standard;
CREATE PROCEDURE add_equipment_standard(IN pDept VARCHAR(100), IN pUse VARCHAR(100),
                                        IN pClass INT, IN pPasture INT,
                                        IN pNumber VARCHAR(20), IN pCode VARCHAR(50))
  REPLACE INTO equipment_standard (deapartmentName, `use`, eqClassId, pastureId, equipmentNumber, eqCode)
  VALUES (pDept, pUse, pClass, pPasture, pNumber, pCode);

DROP PROCEDURE IF EXISTS add_part_standard;
CREATE PROCEDURE add_part_standard(IN pClass INT, IN pPasture INT, IN pMoney VARCHAR(20))
  REPLACE INTO part_standard (partClassId2, pastureId, standardMoney) VALUES (pClass, pPasture, pMoney);

INSERT INTO part_class (id, partName) VALUES (1, '挤奶配件'), (2, '饲喂配件'), (3, '液压配件');
INSERT INTO equipment_standard (deapartmentName, `use`, eqClassId, pastureId, equipmentNumber, eqCode) VALUES
  ('挤奶厅', '挤奶', 1, 1, 2, 'JN'), ('挤奶厅', '挤奶', 1, 2, 2, 'JN'), ('挤奶厅', '挤奶', 1, 3, 1, 'JN'),
  ('饲喂组', '饲喂', 2, 1, 3, 'SW'), ('饲喂组', '饲喂', 2, 2, 2, 'SW');
INSERT INTO part_standard (partClassId2, pastureId, standardMoney) VALUES
  (1, 1, 20000.00), (1, 2, 15000.00), (1, 3, 18000.00), (2, 1, 8000.00), (3, 3, 5000.00);

INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('homepageFeeWX',
   'SELECT CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE(), ''%Y-%m'') THEN s.budget END), 0) AS DECIMAL(12,2)) AS monthBudget, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE(), ''%Y-%m'') THEN s.cost END), 0) AS DECIMAL(12,2)) AS sumPrice, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, ''%Y-%m'') THEN s.budget END), 0) AS DECIMAL(12,2)) AS monthBudgetL, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, ''%Y-%m'') THEN s.cost END), 0) AS DECIMAL(12,2)) AS sumPriceL, (SELECT CAST(IFNULL(SUM(c.cows), 0) AS DECIMAL(12,0)) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = DATE_FORMAT(CURDATE(), ''%Y-%m'')) AS cowS FROM (SELECT ? AS pn, ? AS p2, ? AS p3, ? AS p4, ? AS p5, ? AS p6, ? AS p7, ? AS p8, ? AS p9, ? AS p10) a LEFT JOIN pasture p ON (a.pn = '''' OR p.name = a.pn) LEFT JOIN stat_month s ON s.pastureId = p.id AND s.kind = ''maintain'' GROUP BY a.pn',
   '', 1, '首页维修费'),
  ('homepageFeeElec',
   'SELECT CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE(), ''%Y-%m'') THEN s.budget END), 0) AS DECIMAL(12,2)) AS monthBudget, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE(), ''%Y-%m'') THEN s.cost END), 0) AS DECIMAL(12,2)) AS sumPrice, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, ''%Y-%m'') THEN s.budget END), 0) AS DECIMAL(12,2)) AS monthBudgetL, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, ''%Y-%m'') THEN s.cost END), 0) AS DECIMAL(12,2)) AS sumPriceL, (SELECT CAST(IFNULL(SUM(c.cows), 0) AS DECIMAL(12,0)) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = DATE_FORMAT(CURDATE(), ''%Y-%m'')) AS cowS FROM (SELECT ? AS pn, ? AS p2, ? AS p3, ? AS p4, ? AS p5, ? AS p6, ? AS p7, ? AS p8, ? AS p9, ? AS p10) a LEFT JOIN pasture p ON (a.pn = '''' OR p.name = a.pn) LEFT JOIN stat_month s ON s.pastureId = p.id AND s.kind = ''elec'' GROUP BY a.pn',
   '', 1, '首页电费'),
  ('homepageFeeWater',
   'SELECT CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE(), ''%Y-%m'') THEN s.budget END), 0) AS DECIMAL(12,2)) AS monthBudget, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE(), ''%Y-%m'') THEN s.cost END), 0) AS DECIMAL(12,2)) AS sumPrice, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, ''%Y-%m'') THEN s.budget END), 0) AS DECIMAL(12,2)) AS monthBudgetL, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, ''%Y-%m'') THEN s.cost END), 0) AS DECIMAL(12,2)) AS sumPriceL, (SELECT CAST(IFNULL(SUM(c.cows), 0) AS DECIMAL(12,0)) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = DATE_FORMAT(CURDATE(), ''%Y-%m'')) AS cowS FROM (SELECT ? AS pn, ? AS p2, ? AS p3, ? AS p4, ? AS p5, ? AS p6, ? AS p7, ? AS p8, ? AS p9, ? AS p10) a LEFT JOIN pasture p ON (a.pn = '''' OR p.name = a.pn) LEFT JOIN stat_month s ON s.pastureId = p.id AND s.kind = ''water'' GROUP BY a.pn',
   '', 1, '首页水费'),
  ('homepageFeeDiesel',
   'SELECT CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE(), ''%Y-%m'') THEN s.budget END), 0) AS DECIMAL(12,2)) AS monthBudget, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE(), ''%Y-%m'') THEN s.cost END), 0) AS DECIMAL(12,2)) AS sumPrice, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, ''%Y-%m'') THEN s.budget END), 0) AS DECIMAL(12,2)) AS monthBudgetL, CAST(IFNULL(SUM(CASE WHEN s.month = DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, ''%Y-%m'') THEN s.cost END), 0) AS DECIMAL(12,2)) AS sumPriceL, (SELECT CAST(IFNULL(SUM(c.cows), 0) AS DECIMAL(12,0)) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = DATE_FORMAT(CURDATE(), ''%Y-%m'')) AS cowS FROM (SELECT ? AS pn, ? AS p2, ? AS p3, ? AS p4, ? AS p5, ? AS p6, ? AS p7, ? AS p8, ? AS p9, ? AS p10) a LEFT JOIN pasture p ON (a.pn = '''' OR p.name = a.pn) LEFT JOIN stat_month s ON s.pastureId = p.id AND s.kind = ''diesel'' GROUP BY a.pn',
   '', 1, '首页柴油费'),
  ('homepageEqRunstatueListEqclass',
   'SELECT k.typeName AS name, CAST(IFNULL(COUNT(CASE WHEN e.status = 1 THEN 1 END) * 100 / NULLIF(COUNT(e.id), 0), 0) AS DECIMAL(6,2)) AS rate FROM (SELECT ? AS pn) a JOIN eqclass k LEFT JOIN equipment e ON e.eqClassId = k.id AND e.enable = 1 AND e.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY k.id, k.typeName ORDER BY k.id',
   '', 1, '首页设备类别运行率'),
  ('homepageEqRunstatueListPasture',
   'SELECT p.name, CAST(IFNULL(COUNT(CASE WHEN e.status = 1 THEN 1 END) * 100 / NULLIF(COUNT(e.id), 0), 0) AS DECIMAL(6,2)) AS rate FROM (SELECT ? AS pn) a JOIN pasture p LEFT JOIN equipment e ON e.pastureId = p.id AND e.enable = 1 GROUP BY p.id, p.name, p.sort, a.pn ORDER BY p.name = a.pn DESC, p.sort',
   '', 1, '首页牧场运行率(所选牧场在前)'),
  ('homepageEqstatus',
   'SELECT st.label AS status, COUNT(e.id) AS cou FROM (SELECT ? AS pn, ? AS pn2) a JOIN (SELECT 1 AS s, ''在用'' AS label UNION ALL SELECT 2, ''闲置'' UNION ALL SELECT 3, ''维修'' UNION ALL SELECT 4, ''报废'') st LEFT JOIN equipment e ON e.status = st.s AND e.enable = 1 AND e.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn2) GROUP BY st.s, st.label ORDER BY st.s',
   '', 1, '首页设备状态'),
  ('homepagePastureInfor',
   'SELECT name, longitude, latitude FROM pasture WHERE enable = 1 ORDER BY sort',
   '', 1, '首页牧场地图'),
  ('getReportEqCostMonth',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS yearR, CAST(IFNULL(SUM(CASE WHEN c.kind = ''upkeep'' THEN c.amount END), 0) AS DECIMAL(12,2)) AS Ucost, CAST(IFNULL(SUM(CASE WHEN c.kind = ''repair'' THEN c.amount END), 0) AS DECIMAL(12,2)) AS Rcost FROM (SELECT ? AS yr, ? AS eqId, ? AS y2, ? AS y3, ? AS e2, ? AS y4, ? AS y5) a JOIN month_no m LEFT JOIN equipment_cost c ON c.eqId = a.eqId AND DATE_FORMAT(c.costOn, ''%Y-%m'') = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) GROUP BY m.n, a.yr ORDER BY m.n',
   '', 1, '设备月度费用'),
  ('getReportEqCostYear',
   'SELECT CAST(YEAR(c.costOn) AS CHAR) AS yearR, CAST(SUM(CASE WHEN c.kind = ''upkeep'' THEN c.amount ELSE 0 END) AS DECIMAL(12,2)) AS Ucost, CAST(SUM(CASE WHEN c.kind = ''repair'' THEN c.amount ELSE 0 END) AS DECIMAL(12,2)) AS Rcost FROM (SELECT ? AS eqId, ? AS e2, ? AS e3) a JOIN equipment_cost c ON c.eqId = a.eqId GROUP BY YEAR(c.costOn) ORDER BY YEAR(c.costOn)',
   '', 1, '设备年度费用'),
  ('geteCowAllMonthList',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS y2, ? AS y3, ? AS y4, ? AS y5, ? AS y6, ? AS pn) a JOIN month_no m LEFT JOIN stat_month s ON s.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AND s.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr, a.pn ORDER BY m.n',
   '', 1, '月度头均费用(全部)'),
  ('geteCowElecMonthList',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS y2, ? AS y3, ? AS pn) a JOIN month_no m LEFT JOIN stat_month s ON s.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AND s.kind = ''elec'' AND s.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr, a.pn ORDER BY m.n',
   '', 1, '月度头均电费'),
  ('geteCowWaterMonthList',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS y2, ? AS y3, ? AS pn) a JOIN month_no m LEFT JOIN stat_month s ON s.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AND s.kind = ''water'' AND s.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr, a.pn ORDER BY m.n',
   '', 1, '月度头均水费'),
  ('geteCowDieselMonthList',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS y2, ? AS y3, ? AS pn) a JOIN month_no m LEFT JOIN stat_month s ON s.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AND s.kind = ''diesel'' AND s.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr, a.pn ORDER BY m.n',
   '', 1, '月度头均柴油费'),
  ('geteCowMaintainMonthList',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT SUM(c.cows) FROM cow_month c JOIN pasture p2 ON p2.id = c.pastureId WHERE (a.pn = '''' OR p2.name = a.pn) AND c.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0''))), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS y2, ? AS y3, ? AS pn) a JOIN month_no m LEFT JOIN stat_month s ON s.month = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AND s.kind = ''maintain'' AND s.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr, a.pn ORDER BY m.n',
   '', 1, '月度头均维修费'),
  ('geteCowAllList',
   'SELECT p.name, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS endDay, ? AS y2, ? AS d2, ? AS y3, ? AS d3, ? AS y4, ? AS d4, ? AS y5, ? AS d5, ? AS y6, ? AS d6) a JOIN pasture p LEFT JOIN stat_month s ON s.pastureId = p.id AND s.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7) GROUP BY p.id, p.name, p.sort, a.yr, a.endDay ORDER BY p.sort',
   '', 1, '牧场头均费用(全部)'),
  ('geteCowElecList',
   'SELECT p.name, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS endDay, ? AS y2, ? AS d2, ? AS y3, ? AS d3) a JOIN pasture p LEFT JOIN stat_month s ON s.pastureId = p.id AND s.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7) AND s.kind = ''elec'' GROUP BY p.id, p.name, p.sort, a.yr, a.endDay ORDER BY p.sort',
   '', 1, '牧场头均电费'),
  ('geteCowWaterList',
   'SELECT p.name, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS endDay, ? AS y2, ? AS d2, ? AS y3, ? AS d3) a JOIN pasture p LEFT JOIN stat_month s ON s.pastureId = p.id AND s.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7) AND s.kind = ''water'' GROUP BY p.id, p.name, p.sort, a.yr, a.endDay ORDER BY p.sort',
   '', 1, '牧场头均水费'),
  ('geteCowDieselList',
   'SELECT p.name, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS endDay, ? AS y2, ? AS d2, ? AS y3, ? AS d3) a JOIN pasture p LEFT JOIN stat_month s ON s.pastureId = p.id AND s.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7) AND s.kind = ''diesel'' GROUP BY p.id, p.name, p.sort, a.yr, a.endDay ORDER BY p.sort',
   '', 1, '牧场头均柴油费'),
  ('geteCowMaintainList',
   'SELECT p.name, CAST(IFNULL(SUM(s.cost) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS psum, CAST(IFNULL(SUM(s.budget) / NULLIF((SELECT AVG(c.cows) FROM cow_month c WHERE c.pastureId = p.id AND c.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7)), 0), 0) AS DECIMAL(12,4)) AS lsum FROM (SELECT ? AS yr, ? AS endDay, ? AS y2, ? AS d2, ? AS y3, ? AS d3) a JOIN pasture p LEFT JOIN stat_month s ON s.pastureId = p.id AND s.month BETWEEN CONCAT(a.yr, ''-01'') AND LEFT(a.endDay, 7) AND s.kind = ''maintain'' GROUP BY p.id, p.name, p.sort, a.yr, a.endDay ORDER BY p.sort',
   '', 1, '牧场头均维修费'),
  ('getpSumNow',
   'SELECT p.name, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS endDay, ? AS endDay2, ? AS yr, ? AS dept, ? AS dept2, ? AS dept3, ? AS dept4, ? AS dept5, ? AS dept6) a JOIN pasture p LEFT JOIN stat_day d ON d.pastureId = p.id AND YEAR(d.day) = a.yr AND (a.endDay = '''' OR d.day <= a.endDay) AND (a.dept = '''' OR d.departmentName = a.dept) GROUP BY p.id, p.name, p.sort ORDER BY p.sort',
   '', 1, '牧场年度费用'),
  ('getpSumNowElec',
   'SELECT p.name, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS endDay, ? AS endDay2, ? AS yr) a JOIN pasture p LEFT JOIN stat_day d ON d.pastureId = p.id AND YEAR(d.day) = a.yr AND (a.endDay = '''' OR d.day <= a.endDay) AND d.kind = ''elec'' GROUP BY p.id, p.name, p.sort ORDER BY p.sort',
   '', 1, '牧场年度电费'),
  ('getpSumNowWater',
   'SELECT p.name, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS endDay, ? AS endDay2, ? AS yr) a JOIN pasture p LEFT JOIN stat_day d ON d.pastureId = p.id AND YEAR(d.day) = a.yr AND (a.endDay = '''' OR d.day <= a.endDay) AND d.kind = ''water'' GROUP BY p.id, p.name, p.sort ORDER BY p.sort',
   '', 1, '牧场年度水费'),
  ('getpSumNowDiesel',
   'SELECT p.name, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS endDay, ? AS endDay2, ? AS yr) a JOIN pasture p LEFT JOIN stat_day d ON d.pastureId = p.id AND YEAR(d.day) = a.yr AND (a.endDay = '''' OR d.day <= a.endDay) AND d.kind = ''diesel'' GROUP BY p.id, p.name, p.sort ORDER BY p.sort',
   '', 1, '牧场年度柴油费'),
  ('getEqRunSurveyListPasture',
   'SELECT p.name AS pastureName, COUNT(CASE WHEN e.status = 1 THEN 1 END) AS eqUse, COUNT(CASE WHEN e.status = 2 THEN 1 END) AS eqXZ, COUNT(CASE WHEN e.status = 4 THEN 1 END) AS eqBF, COUNT(CASE WHEN e.status = 5 THEN 1 END) AS eqFC, COUNT(e.id) AS eqSum FROM (SELECT ? AS t) a JOIN pasture p LEFT JOIN equipment e ON e.pastureId = p.id AND e.enable = 1 GROUP BY p.id, p.name, p.sort ORDER BY p.sort',
   '', 1, '牧场设备运行概况'),
  ('getEqRunSurveyListDay',
   'SELECT COUNT(CASE WHEN e.status = 1 THEN 1 END) AS eqUse, COUNT(CASE WHEN e.status = 2 THEN 1 END) AS eqXZ, COUNT(CASE WHEN e.status = 4 THEN 1 END) AS eqBF, COUNT(CASE WHEN e.status = 5 THEN 1 END) AS eqFC, COUNT(e.id) AS eqSum FROM (SELECT ? AS pn, ? AS t) a LEFT JOIN equipment e ON e.enable = 1 AND e.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn)',
   '', 1, '设备运行概况'),
  ('geteqclassFeeSum',
   'SELECT CAST(IFNULL(SUM(c.amount), 0) AS DECIMAL(12,2)) AS psum, k.typeName FROM (SELECT ? AS yr, ? AS mon, ? AS cls, ? AS cls2) a JOIN eqclass k LEFT JOIN equipment e ON e.eqClassId = k.id LEFT JOIN equipment_cost c ON c.eqId = e.id AND YEAR(c.costOn) = a.yr AND (a.mon = '''' OR MONTH(c.costOn) = a.mon) WHERE (a.cls = '''' OR k.typeName = a.cls OR NOT EXISTS (SELECT 1 FROM eqclass k2 WHERE k2.typeName = a.cls)) GROUP BY k.id, k.typeName ORDER BY k.id',
   '', 1, '设备类别费用'),
  ('geteqclassFeeSumPasture',
   'SELECT CAST(IFNULL(SUM(c.amount), 0) AS DECIMAL(12,2)) AS psum, p.name AS typeName FROM (SELECT ? AS yr, ? AS mon, ? AS cls, ? AS cls2) a JOIN pasture p LEFT JOIN (equipment e JOIN eqclass k ON k.id = e.eqClassId) ON e.pastureId = p.id AND (a.cls = '''' OR k.typeName = a.cls OR NOT EXISTS (SELECT 1 FROM eqclass k2 WHERE k2.typeName = a.cls)) LEFT JOIN equipment_cost c ON c.eqId = e.id AND YEAR(c.costOn) = a.yr AND (a.mon = '''' OR MONTH(c.costOn) = a.mon) GROUP BY p.id, p.name, p.sort ORDER BY p.sort',
   '', 1, '设备类别费用(按牧场)'),
  ('geteqclassSumMonth',
   'SELECT k.typeName, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS mon, ? AS dept) a JOIN eqclass k LEFT JOIN stat_day d ON d.eqClassId = k.id AND DATE_FORMAT(d.day, ''%Y-%m'') = a.mon AND (a.dept = '''' OR d.departmentName = a.dept) AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY k.id, k.typeName ORDER BY k.id',
   '', 1, '设备类别月度费用'),
  ('geteqclassSumMonthElec',
   'SELECT k.typeName, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS mon, ? AS dept) a JOIN eqclass k LEFT JOIN stat_day d ON d.eqClassId = k.id AND DATE_FORMAT(d.day, ''%Y-%m'') = a.mon AND (a.dept = '''' OR d.departmentName = a.dept) AND d.kind = ''elec'' AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY k.id, k.typeName ORDER BY k.id',
   '', 1, '设备类别月度电费'),
  ('geteqclassSumMonthWater',
   'SELECT k.typeName, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS mon, ? AS dept) a JOIN eqclass k LEFT JOIN stat_day d ON d.eqClassId = k.id AND DATE_FORMAT(d.day, ''%Y-%m'') = a.mon AND (a.dept = '''' OR d.departmentName = a.dept) AND d.kind = ''water'' AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY k.id, k.typeName ORDER BY k.id',
   '', 1, '设备类别月度水费'),
  ('geteqclassSumMonthDiesel',
   'SELECT k.typeName, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS mon, ? AS dept) a JOIN eqclass k LEFT JOIN stat_day d ON d.eqClassId = k.id AND DATE_FORMAT(d.day, ''%Y-%m'') = a.mon AND (a.dept = '''' OR d.departmentName = a.dept) AND d.kind = ''diesel'' AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY k.id, k.typeName ORDER BY k.id',
   '', 1, '设备类别月度柴油费'),
  ('getPastureSumDay',
   'SELECT CONCAT(LEFT(a.yr, 4), ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS yr, ? AS dept, ? AS dept2, ? AS dept3, ? AS dept4, ? AS dept5, ? AS dept6) a JOIN month_no m LEFT JOIN stat_day d ON DATE_FORMAT(d.day, ''%Y-%m'') = CONCAT(LEFT(a.yr, 4), ''-'', LPAD(m.n, 2, ''0'')) AND (a.dept = '''' OR d.departmentName = a.dept) AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr ORDER BY m.n',
   '', 1, '牧场月度费用(所选年份)'),
  ('getPastureSumMonth',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS yr, ? AS dept, ? AS dept2, ? AS dept3, ? AS dept4, ? AS dept5, ? AS dept6) a JOIN month_no m LEFT JOIN stat_day d ON DATE_FORMAT(d.day, ''%Y-%m'') = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AND (a.dept = '''' OR d.departmentName = a.dept) AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr ORDER BY m.n',
   '', 1, '牧场月度费用'),
  ('getPastureSumMonthElec',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS yr) a JOIN month_no m LEFT JOIN stat_day d ON DATE_FORMAT(d.day, ''%Y-%m'') = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AND d.kind = ''elec'' AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr ORDER BY m.n',
   '', 1, '牧场月度能耗'),
  ('getPastureSumDayElec',
   'SELECT CONCAT(a.mon, ''-'', LPAD(dn.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS mon) a JOIN day_no dn LEFT JOIN stat_day d ON DATE_FORMAT(d.day, ''%Y-%m-%d'') = CONCAT(a.mon, ''-'', LPAD(dn.n, 2, ''0'')) AND d.kind = ''elec'' AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY dn.n, a.mon ORDER BY dn.n',
   '', 1, '牧场日能耗'),
  ('getPastureSumMonthWater',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS yr) a JOIN month_no m LEFT JOIN stat_day d ON DATE_FORMAT(d.day, ''%Y-%m'') = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AND d.kind = ''water'' AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr ORDER BY m.n',
   '', 1, '牧场月度能耗'),
  ('getPastureSumDayWater',
   'SELECT CONCAT(a.mon, ''-'', LPAD(dn.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS mon) a JOIN day_no dn LEFT JOIN stat_day d ON DATE_FORMAT(d.day, ''%Y-%m-%d'') = CONCAT(a.mon, ''-'', LPAD(dn.n, 2, ''0'')) AND d.kind = ''water'' AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY dn.n, a.mon ORDER BY dn.n',
   '', 1, '牧场日能耗'),
  ('getPastureSumMonthDiesel',
   'SELECT CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS yr) a JOIN month_no m LEFT JOIN stat_day d ON DATE_FORMAT(d.day, ''%Y-%m'') = CONCAT(a.yr, ''-'', LPAD(m.n, 2, ''0'')) AND d.kind = ''diesel'' AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY m.n, a.yr ORDER BY m.n',
   '', 1, '牧场月度能耗'),
  ('getPastureSumDayDiesel',
   'SELECT CONCAT(a.mon, ''-'', LPAD(dn.n, 2, ''0'')) AS month, CAST(IFNULL(SUM(d.cost), 0) AS DECIMAL(12,2)) AS psum FROM (SELECT ? AS pn, ? AS mon) a JOIN day_no dn LEFT JOIN stat_day d ON DATE_FORMAT(d.day, ''%Y-%m-%d'') = CONCAT(a.mon, ''-'', LPAD(dn.n, 2, ''0'')) AND d.kind = ''diesel'' AND d.pastureId IN (SELECT p.id FROM pasture p WHERE a.pn = '''' OR p.name = a.pn) GROUP BY dn.n, a.mon ORDER BY dn.n',
   '', 1, '牧场日能耗');
-- Documents and pictures of equipment. The upload names its record statement in the header
-- "optname" (insertEqDoc, insertEqPic); pictures are deleted with removeimage and deleteEqPic.
CREATE TABLE IF NOT EXISTS eq_doc (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  dictid VARCHAR(50) COMMENT 'equipment id',
  docname VARCHAR(255) COMMENT 'client file name',
  newdocname VARCHAR(100) COMMENT 'stored name: MD5 of the content + extension',
  docpath VARCHAR(100) COMMENT 'sub-folder below FileSavePath',
  filesize BIGINT,
  username VARCHAR(100),
  createTime DATETIME DEFAULT CURRENT_TIMESTAMP,
  KEY idx_eq_doc_dictid (dictid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS eq_pic (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  eqid VARCHAR(50) COMMENT 'equipment id',
  picname VARCHAR(255) COMMENT 'client file name',
  newpicname VARCHAR(100) COMMENT 'stored name: MD5 of the content + extension',
  picpath VARCHAR(100) COMMENT 'sub-folder below ImageSavePath and ThumbnailSavePath',
  username VARCHAR(100),
  createTime DATETIME DEFAULT CURRENT_TIMESTAMP,
  KEY idx_eq_pic_eqid (eqid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO apisql (sqlname, sqlstr, params, ENABLE, remark) VALUES
  ('insertEqDoc',
   'INSERT INTO eq_doc (dictid, docname, newdocname, docpath, filesize, username) VALUES (?, ?, ?, ?, ?, ?)',
   'dictid,docname,newdocname,docpath,filesize,username', 1, '设备文档'),
  ('insertEqPic',
   'INSERT INTO eq_pic (eqid, picname, newpicname, picpath, username) VALUES (?, ?, ?, ?, ?)',
   'eqid,picname,newpicname,picpath,username', 1, '设备图片'),
  ('deleteEqPic', 'DELETE FROM eq_pic WHERE id = ?', 'id', 1, '删除设备图片');

-- What the purchase-detail export (download name "sssss") reads besides the tables above: the
-- buyer, the purchase deal, and the columns of purchase heads and lines it shows.
CREATE TABLE IF NOT EXISTS emp (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  empname VARCHAR(100),
  pastureId INT,
  enable INT NOT NULL DEFAULT 1
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS bigpartdeal (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  matchCode VARCHAR(50),
  KEY idx_bigpartdeal_match (matchCode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
ALTER TABLE bigbuydetail ADD COLUMN IF NOT EXISTS buyerPerson INT,
  ADD COLUMN IF NOT EXISTS DoneDate DATETIME,
  ADD COLUMN IF NOT EXISTS enable INT NOT NULL DEFAULT 0;
ALTER TABLE buydetail ADD COLUMN IF NOT EXISTS partCode VARCHAR(50),
  ADD COLUMN IF NOT EXISTS brandId INT, ADD COLUMN IF NOT EXISTS price DECIMAL(12,2),
  ADD COLUMN IF NOT EXISTS sumAmount INT, ADD COLUMN IF NOT EXISTS receiveAmount INT,
  ADD COLUMN IF NOT EXISTS departmentName VARCHAR(50);
ALTER TABLE contract ADD COLUMN IF NOT EXISTS brand VARCHAR(50);
INSERT INTO emp (id, empname, pastureId) VALUES (1, '张三', 1);
