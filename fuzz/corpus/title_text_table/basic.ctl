12
"Open page"
13
"Save page"

7
"a \"q\" b"
