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
  sort INT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS department (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(100) NOT NULL,
  pastureId INT NOT NULL,
  enable INT NOT NULL DEFAULT 1,
  sort INT,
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

INSERT INTO pasture (id, name, code, address, sort) VALUES
  (1, '现代牧业(马鞍山)牧场', 'MAS', '安徽省马鞍山市博望区', 1),
  (2, '现代牧业(蚌埠)牧场', 'BB', '安徽省蚌埠市怀远县', 2),
  (3, '现代牧业(塞北)牧场', 'SB', '河北省张家口市塞北管理区', 3);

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
  ('insertBigPartLaid',
   'INSERT INTO bigpartlaid (laidCode, pastureId, laidTime, createdBy) VALUES (?, ?, ?, ?)',
   'laidCode,pastureId,laidTime,jwt_username', 1, '入库单表头'),
  ('insertBigPartLaidDetail',
   'INSERT INTO bigpartlaiddetail (bigpartlaidid, partId, amount, price) VALUES (?, ?, ?, ?)',
   'bigpartlaidid,partId,amount,price', 1, '入库单明细'),
  ('addPartRepertory',
   'INSERT INTO partrepertory (partId, pastureId, reportery) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE reportery = reportery + VALUES(reportery)',
   'partId,pastureId,amount', 1, '入库加库存'),
  ('getPartRepertory',
   'SELECT r.partId, p.partCode, p.name, r.reportery FROM partrepertory r JOIN parts p ON p.id = r.partId WHERE r.pastureId = ? ORDER BY p.partCode',
   'pastureId', 1, '备件库存');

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
