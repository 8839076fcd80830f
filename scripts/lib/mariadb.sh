# Private MariaDB servers for the demo and the benchmark: sourced, not run. They start through
# private-mariadb, as the tests' servers do.
# db_start DIR: a new server with its files in DIR on 127.0.0.1 and a free port ($DB_PORT),
#               root's password $DB_PASSWORD (made up when unset), the sample schema in `orn`;
#               options for the server in the array DB_EXTRA_OPTS.
# db_sql SQL...: runs statements as root on `orn`.   db_stop: stops it.

db_start() {
  DB_DIR=$1
  : "${DB_PASSWORD:=private-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')}"
  export DB_PASSWORD
  DB_PORT=$("$(dirname "${BASH_SOURCE[0]}")/private-mariadb" start "$DB_DIR" "$DB_PASSWORD" "" \
    -- "${DB_EXTRA_OPTS[@]}")
}

db_sql() {
  MYSQL_PWD=$DB_PASSWORD mariadb --no-defaults -h127.0.0.1 -P"$DB_PORT" -uroot orn "$@"
}

db_stop() {
  [ -n "${DB_DIR:-}" ] || return 0
  "$(dirname "${BASH_SOURCE[0]}")/private-mariadb" stop "$DB_DIR"
  DB_DIR=""
}
