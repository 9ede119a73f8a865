
PlayersDB = {
	["Player-4501-0A1B2C3D"] = {
		["server"] = "奥罗",
		["name"] = "影舞",
		["class"] = 8,
		["race"] = 1,
		["level"] = 60,
		["guild"] = "Guild",
		["played"] = 12.5,
		["items"] = {
			[1] = 19019,
			[2] = 17182,
		},
	},
	["Player-4501-0A1B2C3E"] = {
		["server"] = "Realm",
		["name"] = "Second",
		["class"] = 1,
		["race"] = 2,
		["level"] = 12,
	},
}
PlayersDBVersion = 3
PlayersDBEnabled = true
