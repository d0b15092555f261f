-- Data of the `bench` database: 20 pastures, 100,000 parts, the stock-in tables of the booking
-- and the named SQL that scripts/bench calls. Loaded after db/schema.sql.
SET NAMES utf8mb4;

DROP TABLE IF EXISTS bench_stockin_line;
DROP TABLE IF EXISTS bench_stockin;
DROP TABLE IF EXISTS parts;
DROP TABLE IF EXISTS bench_pasture;

CREATE TABLE bench_pasture (
  id INT NOT NULL PRIMARY KEY,
  name VARCHAR(50) NOT NULL,
  code VARCHAR(20) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO bench_pasture (id, name, code)
SELECT seq,
       CONCAT(ELT(1 + (seq - 1) % 10, '现代', '富源', '优然', '圣牧', '原生态', '赛科星', '骑士',
                  '光明', '蒙牛', '伊利'),
              ELT(1 + (seq - 1) DIV 10, '一', '二'), '牧场'),
       CONCAT('P', LPAD(seq, 3, '0'))
FROM seq_1_to_20;

CREATE TABLE parts (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  pastureid INT NOT NULL,
  partcode VARCHAR(32) NOT NULL,
  partname VARCHAR(100) NOT NULL,
  spec VARCHAR(100) NOT NULL,
  unit VARCHAR(16) NOT NULL,
  price DECIMAL(12,2) NOT NULL,
  stock INT NOT NULL,
  updated DATETIME NOT NULL,
  checked DATETIME NULL,
  remark VARCHAR(200) NULL,
  enable TINYINT NOT NULL DEFAULT 1,
  KEY idx_parts_pasture (pastureid, enable, id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- 5,000 parts per pasture; every 7th has no check date, every 3rd no remark.
INSERT INTO parts (id, pastureid, partcode, partname, spec, unit, price, stock, updated, checked,
                   remark, enable)
SELECT seq,
       1 + (seq - 1) % 20,
       CONCAT('BJ', LPAD(seq, 8, '0')),
       CONCAT(ELT(1 + seq % 12, '深沟球轴承', '三角皮带', '骨架油封', '液压滤芯', '异步电机',
                  '滚子链条', '减速机齿轮', '不锈钢球阀', '高压软管', '温度传感器', '挤奶杯组',
                  '真空泵叶片'),
              ' ', 1 + seq % 37, '号'),
       CONCAT(ELT(1 + seq % 6, 'SKF 6205-2RS', 'Gates B-1270', 'NOK TC 45x62x8',
                  'Parker 937399Q', 'ABB M2BAX 7.5kW', 'DeLaval 98765-01'),
              ' / lot ', seq % 997),
       ELT(1 + seq % 5, '个', '条', '套', '台', 'pcs'),
       ROUND(1 + (seq * 7919 % 1000000) / 100, 2),
       seq * 31 % 500,
       TIMESTAMP('2023-01-01 08:00:00') + INTERVAL (seq * 97 % 31536000) SECOND,
       IF(seq % 7 = 0, NULL, TIMESTAMP('2023-06-01') + INTERVAL (seq * 13 % 15552000) SECOND),
       IF(seq % 3 = 0, NULL, CONCAT('仓库 ', 1 + seq % 9, ' 区, shelf ', CHAR(65 + seq % 26),
                                      '-', seq % 40)),
       IF(seq % 50 = 0, 0, 1)
FROM seq_1_to_100000;

CREATE TABLE bench_stockin (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  pastureid INT NOT NULL,
  billno VARCHAR(40) NOT NULL,
  billdate DATE NOT NULL,
  operator VARCHAR(100) NOT NULL,
  created DATETIME NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE bench_stockin_line (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  headid BIGINT NOT NULL,
  partid INT NOT NULL,
  qty INT NOT NULL,
  price DECIMAL(12,2) NOT NULL,
  KEY idx_line_head (headid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DELETE FROM apisql WHERE sqlname LIKE 'bench%';
INSERT INTO apisql (sqlname, sqlstr, params, ENABLE) VALUES
('benchPartsPage',
 'SELECT p.id, p.partcode, p.partname, p.spec, p.unit, p.price, p.stock, p.updated, '
 'DATE_FORMAT(p.updated, ''%Y-%m-%d %H:%i:%s'') AS updatedtext, p.checked, p.remark, '
 's.name AS pasturename FROM parts p JOIN bench_pasture s ON s.id = p.pastureid '
 'WHERE p.pastureid = ? AND p.enable = 1 ORDER BY p.id',
 'pastureId', 1),
-- The light read: no join and no formatted column, and a count that the index alone answers,
-- so that the database is fast and the service's own work shows.
('benchPartsLight',
 'SELECT p.id, p.partcode, p.partname, p.spec, p.unit, p.price, p.stock FROM parts p '
 'WHERE p.pastureid = ? AND p.enable = 1 ORDER BY p.id',
 'pastureId', 1),
('benchPartStock',
 'UPDATE parts SET stock = stock + ?, updated = NOW() WHERE id = ?',
 'qty, partId', 1),
('benchStockinHead',
 'INSERT INTO bench_stockin (pastureid, billno, billdate, operator, created) '
 'VALUES (?, ?, ?, ?, NOW())',
 'pastureId,billNo,billDate,jwt_username', 1),
('benchStockinLine',
 'INSERT INTO bench_stockin_line (headid, partid, qty, price) VALUES (?, ?, ?, ?)',
 'headId,partId,qty,price', 1);
