-- The tables the program reads, as a lab's recording software fills them.
CREATE DATABASE IF NOT EXISTS orn;
USE orn;
CREATE TABLE IF NOT EXISTS settings (
  bird_ID VARCHAR(64) NOT NULL,
  hatching_date DATETIME NULL,
  output_folder_sound VARCHAR(255) NULL,
  recording_channel INT NULL
);
CREATE TABLE IF NOT EXISTS bouts (
  recnum INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  bird_name VARCHAR(64) NOT NULL,
  bout_duration INT NOT NULL,
  file VARCHAR(255) NULL,
  INDEX bird_recnum (bird_name, recnum)
);
