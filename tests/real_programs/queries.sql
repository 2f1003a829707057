-- Write-ahead logging, indexes, a threaded sort, floating point, window functions and a rolled-back change.
PRAGMA journal_mode = WAL;
PRAGMA threads = 4;
PRAGMA cache_size = 100;
CREATE TABLE numbers(id INTEGER PRIMARY KEY, key INTEGER, root REAL, name TEXT);
WITH RECURSIVE counter(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM counter WHERE i < 100000)
INSERT INTO numbers SELECT i, i * 7919 % 100003, sqrt(i), printf('name %08x', i * 2654435761 % 4294967296) FROM counter;
CREATE INDEX by_name ON numbers(name);
SELECT key % 5, count(*), sum(root), max(name) FROM numbers GROUP BY 1;
SELECT id, avg(root) OVER (ORDER BY key ROWS 3 PRECEDING) FROM numbers ORDER BY name LIMIT 5;
BEGIN;
DELETE FROM numbers WHERE name LIKE '%a%';
SELECT count(*) FROM numbers;
ROLLBACK;
PRAGMA journal_mode = DELETE;
PRAGMA integrity_check;
