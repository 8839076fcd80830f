-- The tables the program reads, as a lab's recording software fills them. In UTF-8, as a
-- server of Debian's makes them: a recorder's file names may be in any script.
CREATE DATABASE IF NOT EXISTS orn CHARACTER SET utf8mb4;
USE orn;
CREATE TABLE IF NOT EXISTS settings (
  bird_ID VARCHAR(64) NOT NULL,
  hatching_date DATETIME NULL,
  output_folder_sound VARCHAR(255) NULL,
  recording_channel INT NULL
) DEFAULT CHARSET=utf8mb4;
CREATE TABLE IF NOT EXISTS bouts (
  recnum INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  bird_name VARCHAR(64) NOT NULL,
  bout_duration INT NOT NULL,
  file VARCHAR(255) NULL,
  INDEX bird_recnum (bird_name, recnum)
) DEFAULT CHARSET=utf8mb4;
