# The recorder root every scenario starts from (the VM's busybox and its
# applets, the recorder's tools, the updater as the tier stages it with its
# libraries), packed into the share for the host: there the test
# system.recorder-root-contract checks it with tools/check-root, as an
# integrator checks a staged root before making its image.
step "the fresh recorder root, packed into the share"
rm -f "$SHARE/results/recorder-root.tar"
check "the root is packed" tar -C "$REC" -cf "$SHARE/results/recorder-root.tar" .
check "it holds the updater" sh -c "tar -tf '$SHARE/results/recorder-root.tar' | grep -qx './usr/bin/update'"
