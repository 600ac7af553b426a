# A small fleet over one shared link with 50 ms round trip and 1 % loss each
# way: four recorders, each in its own network namespace, check a 1 MiB
# package fetched at the same time by tftp, by ftp and over HTTP. Every run
# ends 0 with the server's bytes. (The fleets of 10 and 50 and the times
# against busybox tftp, ftpget and curl are a benchmark: bench/system/network.)
nand_flash
net_up
net_link 50 1
net_package 1024
serve "$T/Program.bin"
N=4

for way in "-tftp $NET_SERVER" "-ftp $NET_SERVER" "-mycloud http://$NET_SERVER/Program.bin"; do
	step "$N recorders, $way"
	# shellcheck disable=SC2086
	fleet_run "$N" -t 400 /usr/bin/update $way all -check -wait
	expect_fleet "$N" "$T/Program.bin" /tmp/Program.bin
done
