"""orvex: the result-reporting core of the test-automation framework and its stand-ins."""
